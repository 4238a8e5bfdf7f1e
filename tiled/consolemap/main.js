// Console map (*.d) for Tiled's File > Export As: writes the map out as
// TMX, lets MAPBAKE turn it into the console map, and puts MAPBAKE's file
// where the user asked for it. It knows no byte of either format: what the
// console map holds, and why a map is refused, is MAPBAKE's alone, so the
// export cannot differ from a run of mapbake on the saved map.
//
// MAPBAKE is the program named by the MAPBAKE environment variable, else
// mapbake (mapbake.exe on Windows) beside this file, else the first one on
// the PATH. Tiled 1.8 offers an extension no settings of its own.

var extensionDirectory = FileInfo.path(__filename);
var onWindows = tiled.platform === "windows";
var programName = onWindows ? "mapbake.exe" : "mapbake";

function environment(name) {
  var value = new Process().getEnv(name);
  return value ? String(value) : "";
}

// MAPBAKE runs in the temporary folder: a path relative to Tiled's own
// working folder has to be made absolute first. The program's own name
// stays, a link included.
function absolute(path) {
  return FileInfo.joinPaths(FileInfo.canonicalPath(FileInfo.path(path)),
                            FileInfo.fileName(path));
}

// The program to run, or "" when there is none.
function findMapbake() {
  var named = environment("MAPBAKE");
  if (named !== "") return File.exists(named) ? absolute(named) : "";
  var beside = FileInfo.joinPaths(extensionDirectory, programName);
  if (File.exists(beside)) return beside;
  // An empty entry would mean the current directory, which is no place to
  // take a program from.
  var entries = environment("PATH").split(onWindows ? ";" : ":");
  for (var i = 0; i < entries.length; ++i) {
    if (entries[i] === "") continue;
    var candidate = FileInfo.joinPaths(entries[i], programName);
    if (File.exists(candidate)) return absolute(candidate);
  }
  return "";
}

function notFoundText() {
  var named = environment("MAPBAKE");
  var where = named !== ""
      ? "The MAPBAKE environment variable names " + named +
        ", which does not exist."
      : "MAPBAKE was not found: not beside this extension, not on the PATH.";
  return where + " Set the MAPBAKE environment variable to the full path of " +
      programName + " before starting Tiled, or copy " + programName +
      " into " + FileInfo.toNativeSeparators(extensionDirectory) + ".";
}

// MAPBAKE speaks the terminal's character set, which a program started by
// Tiled has not got: on Windows the ANSI code page ("System" to Qt 5,
// "Locale" to Qt 6), elsewhere the codeset of the locale that decides
// LC_CTYPE, and with no locale at all (C, POSIX) its own Shift-JIS.
function consoleCodecs() {
  if (onWindows) return ["System", "Locale"];
  var locale = environment("LC_ALL") || environment("LC_CTYPE") ||
      environment("LANG");
  if (locale === "" || locale === "C" || locale === "POSIX")
    return ["Shift_JIS"];
  var dot = locale.indexOf(".");
  if (dot < 0) return ["UTF-8"];
  var codeset = locale.substring(dot + 1).split("@")[0];
  return [/^utf-?8$/i.test(codeset) ? "UTF-8" : codeset];
}

function readConsole(process) {
  var codecs = consoleCodecs();
  for (var i = 0; i < codecs.length; ++i) {
    try {
      process.codec = codecs[i];
      break;
    } catch (unsupported) {
      // UTF-8, Tiled's own, stays.
    }
  }
  return String(process.readStdOut()).replace(/\s+$/, "");
}

// A fresh folder that only this export uses, or "" when none could be made.
function makeTemporaryFolder() {
  if (onWindows) {
    var userTemp = environment("TEMP") || environment("TMP");
    if (userTemp === "") return "";
    // Unguessable, and refused if it exists: never a folder someone else
    // prepared.
    for (var attempt = 0; attempt < 10; ++attempt) {
      var name = "consolemap-";
      for (var k = 0; k < 4; ++k)
        name += Math.floor(Math.random() * 0x100000000).toString(36);
      var folder = FileInfo.joinPaths(userTemp, name);
      if (File.exists(folder)) continue;
      return File.makePath(folder) ? folder : "";
    }
    return "";
  }
  var mktemp = new Process();
  var template = FileInfo.joinPaths(environment("TMPDIR") || "/tmp",
                                    "consolemap.XXXXXXXX");
  if (mktemp.exec("mktemp", ["-d", template], false) !== 0) return "";
  var made = String(mktemp.readStdOut()).replace(/\n$/, "");
  // The folder is removed with all it holds: it has to be the one made.
  var prefix = template.replace(/X+$/, "");
  if (made.length !== template.length || made.indexOf(prefix) !== 0 ||
      made.indexOf("/", prefix.length) >= 0)
    return "";
  return made;
}

function copyFile(from, to) {
  var source = new BinaryFile(from, BinaryFile.ReadOnly);
  var bytes = source.readAll();
  source.close();
  // Written under a temporary name and put in place by commit(), as Tiled
  // saves its own files: a failed export leaves the old file as it was.
  var target = new BinaryFile(to, BinaryFile.WriteOnly);
  target.write(bytes);
  target.commit();
}

// Runs MAPBAKE on the map written into folder; returns "" or the reason it
// failed.
function bake(map, folder, name, target) {
  var tmxError = tiled.mapFormat("tmx").write(map, FileInfo.joinPaths(folder, name + ".tmx"));
  if (tmxError) return "The map could not be written for MAPBAKE: " + tmxError;

  var mapbake = findMapbake();
  if (mapbake === "") return notFoundText();
  var process = new Process();
  process.workingDirectory = folder;
  var status = process.exec(mapbake, [name + ".tmx"], false);
  var text = readConsole(process);
  process.close();
  if (status !== 0) {
    if (text !== "") return text;
    // Not started at all, or ended by a signal.
    if (status === -1) return "MAPBAKE (" + mapbake + ") could not be run.";
    return "MAPBAKE (" + mapbake + ") ended with status " + status + ".";
  }
  if (text !== "") console.log(text);
  try {
    copyFile(FileInfo.joinPaths(folder, name + ".d"), target);
  } catch (failed) {
    return String(failed.message || failed);
  }
  return "";
}

tiled.registerMapFormat("consolemap", {
  name: "Console map",
  extension: "d",

  write: function(map, fileName) {
    // The saved map's name where the target has none to give.
    var name = FileInfo.completeBaseName(fileName) ||
        FileInfo.completeBaseName(map.fileName) || "map";
    var folder = makeTemporaryFolder();
    if (folder === "") {
      var noFolder = "No temporary folder could be made for the export.";
      console.error(noFolder);
      return noFolder;
    }
    var error;
    try {
      error = bake(map, folder, name, fileName);
    } catch (thrown) {
      error = String(thrown.message || thrown);
    }
    try {
      File.remove(folder);
    } catch (leftOver) {
      // The console map is in place all the same; say what stays behind.
      console.warn(String(leftOver.message || leftOver));
    }
    if (error) {
      console.error(error);
      return error;
    }
    return undefined;
  },
});
