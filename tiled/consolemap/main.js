// Console map (*.d) for Tiled's File > Export As: writes the map out as
// TMX, lets MAPBAKE turn it into the console map, and puts MAPBAKE's file
// where the user asked for it. It knows no byte of either format: what the
// console map holds, and why a map is refused, is MAPBAKE's alone, so the
// export cannot differ from a run of mapbake on the saved map.
//
// MAPBAKE is the program named by the MAPBAKE environment variable, else
// mapbake (mapbake.exe on Windows) beside this file, else the first one in
// an absolute folder of the PATH. Tiled 1.8 offers an extension no
// settings of its own.

var extensionDirectory = FileInfo.path(__filename);
var onWindows = tiled.platform === "windows";
var programName = onWindows ? "mapbake.exe" : "mapbake";

// The map is handed to MAPBAKE under this name, in a folder of the
// export's own: a name taken from the user's files could hold what
// MAPBAKE reads as a drive or a folder (lev:1, a\b). MAPBAKE's messages
// get the user's names back (see userNames).
var ownName = "consolemap-export";

function environment(name) {
  var value = new Process().getEnv(name);
  return value ? String(value) : "";
}

// The extension's own texts; %1, %2 stand for the arguments. MAPBAKE's
// messages are its own and are passed on as it prints them.
var texts = {
  en: {
    variableNamesNothing: "The MAPBAKE environment variable names %1, which does not exist.",
    notFound: "MAPBAKE was not found: not beside this extension, not on the PATH.",
    howToPoint: "Set the MAPBAKE environment variable to the full path of %1 before starting Tiled, or copy %1 into %2.",
    mapNotWritten: "The map could not be written for MAPBAKE: %1",
    notRun: "MAPBAKE (%1) could not be run.",
    endedWithStatus: "MAPBAKE (%1) ended with status %2.",
    endedBySignal: "MAPBAKE (%1) was ended by signal %2.",
    endedAbnormally: "MAPBAKE (%1) ended abnormally (code 0x%2).",
    noFolder: "No temporary folder could be made for the export.",
  },
  ja: {
    variableNamesNothing: "環境変数 MAPBAKE が指す %1 がありません。",
    notFound: "MAPBAKE が見つかりません (この拡張機能のフォルダにも PATH にもありません)。",
    howToPoint: "Tiled を起動する前に環境変数 MAPBAKE に %1 のフルパスを設定するか、%1 を %2 にコピーしてください。",
    mapNotWritten: "MAPBAKE に渡すマップを書き出せませんでした: %1",
    notRun: "MAPBAKE (%1) を実行できませんでした。",
    endedWithStatus: "MAPBAKE (%1) が終了コード %2 で終了しました。",
    endedBySignal: "MAPBAKE (%1) がシグナル %2 で終了しました。",
    endedAbnormally: "MAPBAKE (%1) が異常終了しました (コード 0x%2)。",
    noFolder: "エクスポート用の一時フォルダを作れませんでした。",
  },
};

// "ja" of "ja_JP.UTF-8@x".
function languagePart(locale) {
  return locale.split(/[_.@]/)[0];
}

// The language of the locale variables, as the programs take it: LC_ALL,
// else LC_MESSAGES, else LANG; before that the first Japanese or English
// entry of LANGUAGE, unless the locale is C or POSIX. C, POSIX and no
// variable at all are the programs' own Japanese ("" when none is set).
function languageOfLocale() {
  var messages = environment("LC_ALL") || environment("LC_MESSAGES") ||
      environment("LANG");
  if (messages === "") return "";
  var part = languagePart(messages);
  if (part === "C" || part === "POSIX") return "ja";
  var entries = environment("LANGUAGE").split(":");
  var listed = false;
  for (var i = 0; i < entries.length; ++i) {
    if (entries[i] === "") continue;
    listed = true;
    var language = languagePart(entries[i]).toLowerCase();
    if (language === "ja" || language === "en") return language;
  }
  if (listed) return "en";
  return part.toLowerCase() === "ja" ? "ja" : "en";
}

// Tiled's own language, where its translations show it: Tiled has no
// setting an extension can read, but its words for a text of its own are
// in the language it shows. Japanese is the one with kana. "" when Tiled
// speaks its English, which it also does for a locale it has no words
// for (C).
function languageOfTiled() {
  if (typeof qsTranslate !== "function") return "";
  var source = "Failed to export map to target file.";
  var words = String(qsTranslate("Command line", source));
  if (words === "" || words === source) return "";
  return /[\u3040-\u30ff]/.test(words) ? "ja" : "en";
}

function language() {
  var asked = languageOfTiled() || languageOfLocale();
  if (asked !== "") return asked;
  // No variable: on Windows the user's language of Windows, elsewhere the
  // programs' own.
  if (!onWindows) return "ja";
  try {
    return /^ja/i.test(String(Qt.locale().uiLanguages[0])) ? "ja" : "en";
  } catch (unknown) {
    return "ja";
  }
}

function say(key) {
  var text = texts[language()][key];
  for (var i = 1; i < arguments.length; ++i)
    text = text.split("%" + i).join(String(arguments[i]));
  return text;
}

// MAPBAKE runs in the temporary folder: a path relative to Tiled's own
// working folder has to be made absolute first. The program's own name
// stays, a link included.
function absolute(path) {
  return FileInfo.joinPaths(FileInfo.canonicalPath(FileInfo.path(path)),
                            FileInfo.fileName(path));
}

// A whole path, not one relative to whichever folder Tiled runs in:
// C:\ or \\server\ on Windows, / elsewhere.
function isAbsolute(path) {
  if (onWindows) return /^([A-Za-z]:[\\\/]|[\\\/]{2}[^\\\/])/.test(path);
  return path.charAt(0) === "/";
}

// The program to run, or "" when there is none.
function findMapbake() {
  var named = environment("MAPBAKE");
  if (named !== "") return File.exists(named) ? absolute(named) : "";
  var beside = FileInfo.joinPaths(extensionDirectory, programName);
  if (File.exists(beside)) return beside;
  // A relative entry (empty, ".", "bin") would be looked up in Tiled's
  // working folder, which is no place to take a program from.
  var entries = environment("PATH").split(onWindows ? ";" : ":");
  for (var i = 0; i < entries.length; ++i) {
    var entry = onWindows ? entries[i].replace(/^"(.*)"$/, "$1") : entries[i];
    if (!isAbsolute(entry)) continue;
    var candidate = FileInfo.joinPaths(entry, programName);
    if (File.exists(candidate)) return candidate;
  }
  return "";
}

function notFoundText() {
  var named = environment("MAPBAKE");
  var where = named !== "" ? say("variableNamesNothing", named)
                           : say("notFound");
  return where + " " +
      say("howToPoint", programName,
          FileInfo.toNativeSeparators(extensionDirectory));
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

// Whether two maps hold the same: Tiled exports a copy of the document's
// map when it applies export settings, so the layers need not be the very
// same objects. The cells are compared at up to 1024 places of each tile
// layer, which two maps drawn apart hardly share.
function sameCells(a, b) {
  if (a.width !== b.width || a.height !== b.height) return false;
  var cells = a.width * a.height;
  var places = Math.min(cells, 1024);
  for (var k = 0; k < places; ++k) {
    var at = Math.floor(k * cells / places);
    var x = at % a.width, y = Math.floor(at / a.width);
    var p = a.cellAt(x, y), q = b.cellAt(x, y);
    if (p.tileId !== q.tileId ||
        p.flippedHorizontally !== q.flippedHorizontally ||
        p.flippedVertically !== q.flippedVertically ||
        p.flippedAntiDiagonally !== q.flippedAntiDiagonally)
      return false;
  }
  return true;
}

function sameMap(a, b) {
  if (a.width !== b.width || a.height !== b.height ||
      a.tileWidth !== b.tileWidth || a.tileHeight !== b.tileHeight ||
      a.layerCount !== b.layerCount)
    return false;
  for (var i = 0; i < a.layerCount; ++i) {
    var p = a.layerAt(i), q = b.layerAt(i);
    if (p === q) continue;
    if (p.name !== q.name || p.isTileLayer !== q.isTileLayer) return false;
    if (p.isTileLayer && !sameCells(p, q)) return false;
  }
  return true;
}

// The names MAPBAKE's messages should say: the user's map (the file Tiled
// has it from, which it does not hand to a format, else the target's name
// with .tmx) and the target.
function userNames(map, target) {
  var names = {
    map: (FileInfo.completeBaseName(target) || "map") + ".tmx",
    target: FileInfo.fileName(target),
  };
  try {
    var asset = tiled.activeAsset;
    if (asset && asset.isTileMap && asset.fileName && sameMap(asset, map))
      names.map = FileInfo.fileName(asset.fileName);
  } catch (unknown) {
    // The target's name, then.
  }
  return names;
}

// MAPBAKE's text with the user's names in place of the export's own.
function inUserNames(text, names) {
  return text.split(ownName + ".tmx").join(names.map)
      .split(ownName + ".d").join(names.target);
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

// Why a MAPBAKE that exec() reports as not run or crashed ended: Qt gives
// no more than the exit code, which holds the signal's number on POSIX
// (a program that could not be started has 255 there) and the exception's
// code on Windows (0 when it never started).
function abnormalEnd(mapbake, code) {
  if (!onWindows && code >= 1 && code < 128)
    return say("endedBySignal", mapbake, code);
  if (onWindows && code !== 0) {
    var hex = (code >>> 0).toString(16).toUpperCase();
    return say("endedAbnormally", mapbake, ("0000000" + hex).slice(-8));
  }
  return say("notRun", mapbake);
}

// Runs MAPBAKE on the map written into folder; returns "" or the reason it
// failed.
function bake(map, folder, target) {
  var tmxError = tiled.mapFormat("tmx").write(
      map, FileInfo.joinPaths(folder, ownName + ".tmx"));
  if (tmxError) return say("mapNotWritten", tmxError);

  var mapbake = findMapbake();
  if (mapbake === "") return notFoundText();
  var process = new Process();
  process.workingDirectory = folder;
  var status = process.exec(mapbake, ["--", ownName + ".tmx"], false);
  var code = process.exitCode;
  var text = inUserNames(readConsole(process), userNames(map, target));
  process.close();
  if (status === -1) {
    // What it printed before it ended, if anything, and how it ended.
    var ended = abnormalEnd(mapbake, code);
    return text !== "" ? text + "\n" + ended : ended;
  }
  if (status !== 0)
    return text !== "" ? text : say("endedWithStatus", mapbake, status);
  if (text !== "") console.log(text);
  try {
    copyFile(FileInfo.joinPaths(folder, ownName + ".d"), target);
  } catch (failed) {
    return String(failed.message || failed);
  }
  return "";
}

tiled.registerMapFormat("consolemap", {
  name: "Console map",
  extension: "d",

  write: function(map, fileName) {
    var folder = makeTemporaryFolder();
    if (folder === "") {
      var noFolder = say("noFolder");
      console.error(noFolder);
      return noFolder;
    }
    var error;
    try {
      error = bake(map, folder, fileName);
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
