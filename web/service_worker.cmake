# Writes the service worker (sw.js) from sw.js.in: the page's files, and a
# version made of their contents, so that any change to one of them gives
# a new service worker, which the browser installs in place of the old.
#   cmake -DTEMPLATE=sw.js.in -DDIR=build-web/web -DFILES=a,b -P service_worker.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(hashes "")
set(list "")
foreach(file ${FILES})
  file(SHA256 ${DIR}/${file} hash)
  string(APPEND hashes "${file} ${hash}\n")
  if(list)
    string(APPEND list ", ")
  endif()
  string(APPEND list "'${file}'")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING "${version}" 0 16 PAGE_VERSION)
set(PAGE_FILES "${list}")
configure_file(${TEMPLATE} ${DIR}/sw.js @ONLY)
