// Every text of the page, in English and Japanese, chosen once by the
// browser's language as the programs choose theirs by the locale the page
// hands them. A text is a template whose {0}, {1}… take the arguments of
// say(): a string is a name (a file, an extension, a command) shown as
// code and never translated, a node goes in as it is, a number as text.
// An entry may be a function of the arguments, for a plural.

const kTexts = {
  en: {
    title: 'CHIPCUT, MAPBAKE, MAPVIEW and MAPCUT',
    heading: '{0}, {1}, {2} and {3}',
    intro: 'Drop files anywhere on this page, or pick them. A picture ({0}, {1}) goes to {2} as ' +
           'a tile sheet or, with more than 64 cells of 16 × 16, to {3} as a map drawn as one ' +
           'picture; a smaller one offers {3} too. A map ({4}, {5}, {6}, {7}, with its tileset ' +
           '{8}) goes to {9}, a console map ({10}, with {11} and {12}) to {13}. The programs run ' +
           'in this page: no file leaves your machine, and after one visit the page works without ' +
           'a network too.',
    newVersion: 'A newer version of this page is ready.',
    reload: 'Reload',
    pick: 'Pick files',
    dropHint: 'Drop the files to run them',
    workspace: 'Workspace',
    workspaceEmpty: 'Nothing yet. Every file you drop and every file the programs make stays ' +
                    'here; a file of the same name replaces the old one.',
    storage: 'The files stay on this machine: the workspace is kept in this browser\'s own ' +
             'storage for this page, and is here again when you come back, until you remove ' +
             'the files or clear it.',
    noStorage: 'This browser keeps no files for this page: the workspace lasts until the page ' +
               'is closed.',
    clear: 'Clear the workspace',
    runs: 'Runs',
    runsEmpty: 'No runs yet. Each run shows here, newest first, while the page is open: the runs ' +
               'of an earlier visit are not kept, but the files they wrote are, in the workspace.',
    runsEmptyNoStorage: 'No runs yet. Each run shows here, newest first, until the page is closed.',
    run: 'Run {0}',
    remove: 'Remove',
    folder: (args) => `{0} (${args[1] === 1 ? '{1} file' : '{1} files'})`,
    running: 'running…',
    status: 'exit status {0} · {1} s',
    stopped: '{0} stopped: {1}',
    nothingWritten: 'Nothing was written.',
    zipOne: 'The file as one {0}',
    zipAll: 'All {1} files as one {0}',
    usedFromRun: 'Used {0} from the workspace: written by {1} at {2}.',
    usedDropped: 'Used {0} from the workspace: dropped at {1}.',
    usedPicked: 'Used {0} from the workspace: picked at {1}.',
    unknown: '{0}: no program here takes this file; it stays in the workspace. The page runs ' +
             '{1} on a tile sheet ({2}, {3}), {4} on a map drawn as one picture ({2}, {3}), {5} ' +
             'on a map ({6}, {7}, {8}, {9}) and {10} on a console map ({11}).',
    tileset: '{0} is in the workspace: {1} reads it when it bakes a map that names it.',
    folderDropped: '{0} is a folder: drop the files in it.',
    unreadable: '{0} could not be read and has left the workspace (a folder? drop the files in it).',
    busy: '{0} {1}: {2} s',
    zoom: 'Size',
    fit: 'Fit',
    sheetInWorkspace: 'A tile sheet was cut in this workspace by {0}, and {1} leaves its files ' +
                      'alone, as it does in a folder: the workspace is one folder. Clear the ' +
                      'workspace to cut the map here.',
    levelsOffer: (args) => `{0} joined the set of levels in this workspace. ${args[2] === 1 ?
      'One other level picture is here' : '{2} other level pictures are here'}: run {1} over ` +
      'all of them in one run, so that the chips of levels you changed go with them.',
    runLevels: 'Run {0} over all the levels',
  },
  ja: {
    title: 'CHIPCUT、MAPBAKE、MAPVIEW、MAPCUT',
    heading: '{0}、{1}、{2}、{3}',
    intro: 'このページのどこにでもファイルをドロップするか、選んでください。' +
           '絵({0}、{1})はタイルシートとして {2} に渡します。16×16 のセルが 64 個より多い絵は、' +
           '一枚の絵に描いたマップとして {3} に渡します(それより小さい絵でも {3} を選べます)。' +
           'マップ({4}、{5}、{6}、{7}。タイルセット {8} と一緒に)は {9} に、' +
           'コンソール用のマップ({10}。{11} と {12} と一緒に)は {13} に渡します。' +
           'プログラムはこのページの中で動きます。ファイルがこのマシンの外に出ることはなく、' +
           '一度開いたあとはネットワークがなくても使えます。',
    newVersion: 'このページの新しい版が届いています。',
    reload: '読み込み直す',
    pick: 'ファイルを選ぶ',
    dropHint: 'ドロップすると実行します',
    workspace: 'ワークスペース',
    workspaceEmpty: 'まだ何もありません。ドロップしたファイルもプログラムが書いたファイルも、' +
                    'すべてここに残ります。同じ名前のファイルは前のものを置き換えます。',
    storage: 'ファイルはこのマシンから出ません。ワークスペースはこのブラウザーの中の、' +
             'このページ用の保存領域に保たれ、ファイルを外すかワークスペースを空にするまで、' +
             'ページを開き直してもそのまま残ります。',
    noStorage: 'このブラウザーはこのページのファイルを保存しません。ワークスペースはページを閉じるまでです。',
    clear: 'ワークスペースを空にする',
    runs: '実行の記録',
    runsEmpty: 'まだ何も実行していません。実行の記録は新しいものから順にここに出て、ページを開いている間だけ残ります。' +
               '前に開いたときの記録は残りませんが、書かれたファイルはワークスペースに残っています。',
    runsEmptyNoStorage: 'まだ何も実行していません。実行の記録は新しいものから順にここに出て、ページを閉じるまで残ります。',
    run: '{0} を実行',
    remove: '外す',
    folder: '{0}({1} ファイル)',
    running: '実行中…',
    status: '終了ステータス {0} · {1} 秒',
    stopped: '{0} が止まりました: {1}',
    nothingWritten: '何も書かれませんでした。',
    zipOne: 'このファイルを {0} で',
    zipAll: '{1} 個のファイルすべてを1つの {0} で',
    usedFromRun: 'ワークスペースの {0} を使いました({2} に {1} が書いたもの)。',
    usedDropped: 'ワークスペースの {0} を使いました({1} にドロップしたもの)。',
    usedPicked: 'ワークスペースの {0} を使いました({1} に選んだもの)。',
    unknown: '{0} はどのプログラムも受け付けないファイルです。ワークスペースには残ります。' +
             'このページは、タイルシート({2}、{3})を {1} で、一枚の絵に描いたマップ({2}、{3})を {4} で、' +
             'マップ({6}、{7}、{8}、{9})を {5} で、コンソール用のマップ({11})を {10} で処理します。',
    tileset: '{0} をワークスペースに置きました。これを使うマップは {1} が読み込みます。',
    folderDropped: '{0} はフォルダーです。中のファイルをドロップしてください。',
    unreadable: '{0} を読めなかったので、ワークスペースから外しました' +
                '(フォルダーでしょうか。中のファイルをドロップしてください)。',
    busy: '{0} {1}: {2} 秒',
    zoom: '表示の大きさ',
    fit: '幅に合わせる',
    sheetInWorkspace: 'このワークスペースでは {0} でタイルシートを切り出しているので、{1} は' +
                      'フォルダーのときと同じく、そのファイルを書き換えません(ワークスペースは' +
                      'ひとつのフォルダーです)。ここでマップを切り出すには、ワークスペースを空にしてください。',
    levelsOffer: '{0} はこのワークスペースのレベルの組に加わりました。ほかのレベルの絵が {2} 枚あります。' +
                 '変えたレベルのチップもそろうように、{1} をすべての絵で一度に実行できます。',
    runLevels: 'すべてのレベルで {0} を実行',
  },
};

// The browser's languages ("ja-JP", "en-US"), most wanted first.
export function browserLanguages() {
  if (navigator.languages && navigator.languages.length > 0) return [...navigator.languages];
  return [navigator.language || 'en'];
}

// The browser's first language as a POSIX locale in UTF-8 ("ja-JP" gives
// "ja_JP.UTF-8"), which the programs read to choose their language.
export function localeFor(tag) {
  const [language, ...rest] = tag.split('-');
  const region = rest.find((part) => /^([A-Za-z]{2}|[0-9]{3})$/.test(part));
  const name = language.toLowerCase().replace(/[^a-z]/g, '') || 'en';
  return `${name}${region ? '_' + region.toUpperCase() : ''}.UTF-8`;
}

export const locale = localeFor(browserLanguages()[0]);
// Japanese where the programs speak it, English elsewhere.
export const language = /^ja([_.]|$)/.test(locale) ? 'ja' : 'en';

function template(key, args) {
  const entry = kTexts[language][key];
  return typeof entry === 'function' ? entry(args) : entry;
}

// A name that is never translated: a file, an extension, a command.
export function code(text) {
  const node = document.createElement('code');
  node.setAttribute('translate', 'no');
  node.textContent = text;
  return node;
}

// Text as it is, among the arguments of say(): a number as written.
export function plain(text) {
  return document.createTextNode(text);
}

// A program's name, as the programs print it.
export function programName(program) {
  const node = document.createElement('span');
  node.setAttribute('translate', 'no');
  node.className = 'program';
  node.textContent = program.toUpperCase();
  return node;
}

// The text of key as nodes, its arguments in place.
export function say(key, ...args) {
  const fragment = document.createDocumentFragment();
  const parts = template(key, args).split(/\{(\d+)\}/);
  for (const [index, part] of parts.entries()) {
    if (index % 2 === 0) {
      if (part) fragment.append(part);
      continue;
    }
    const arg = args[Number(part)];
    if (arg instanceof Node) fragment.append(arg.cloneNode(true));
    else if (typeof arg === 'string') fragment.append(code(arg));
    else fragment.append(String(arg));
  }
  return fragment;
}

// The text of key as plain text, for a title.
export function sayText(key, ...args) {
  return template(key, args).replace(/\{(\d+)\}/g, (_, n) => String(args[Number(n)]));
}

// A moment of this session as the browser's language writes it: the time,
// and the date too when it is not today.
export function momentText(milliseconds) {
  const when = new Date(milliseconds);
  const today = new Date().toDateString() === when.toDateString();
  const options = today ? {timeStyle: 'medium'} : {dateStyle: 'medium', timeStyle: 'medium'};
  return new Intl.DateTimeFormat(language, options).format(when);
}
