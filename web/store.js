// The workspace kept in the browser's own storage for this page
// (IndexedDB), so that a reload finds it again: one record per file,
// {name, blob, source}, where source says where the file came from. The
// bytes are never looked at here.
const kDatabase = 'workspace';
const kFiles = 'files';

function request(operation) {
  return new Promise((resolve, reject) => {
    operation.onsuccess = () => resolve(operation.result);
    operation.onerror = () => reject(operation.error);
  });
}

function open() {
  return new Promise((resolve, reject) => {
    const opening = indexedDB.open(kDatabase, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(kFiles, {keyPath: 'name'});
    opening.onsuccess = () => resolve(opening.result);
    opening.onerror = () => reject(opening.error);
    opening.onblocked = () => reject(new Error('the workspace is held by an older page'));
  });
}

// A store, or null where the browser keeps nothing for the page (storage
// turned off, or a private window that refuses it).
export async function openStore() {
  let database;
  try {
    database = await open();
  } catch {
    return null;
  }
  // Transactions on one store run in the order they were made, so a
  // change made after another lands after it. Each resolves once the
  // change is kept (true) or refused (false), never before: the page
  // shows a change only then.
  const change = (work) => new Promise((resolve) => {
    let transaction;
    try {
      transaction = database.transaction(kFiles, 'readwrite');
      work(transaction.objectStore(kFiles));
    } catch {
      // A connection the browser has closed, or a record it cannot
      // take: none of the change is kept.
      try {
        transaction?.abort();
      } catch {
        // Over already.
      }
      resolve(false);
      return;
    }
    transaction.oncomplete = () => resolve(true);
    // A full disk or a quota: the page goes on with what it holds.
    transaction.onerror = transaction.onabort = () => resolve(false);
  });
  return {
    async all() {
      const transaction = database.transaction(kFiles, 'readonly');
      return request(transaction.objectStore(kFiles).getAll());
    },
    // One transaction a file: a file that cannot be read (a dropped
    // folder) fails alone.
    put(entries) {
      return Promise.all(entries.map((entry) => change((files) => files.put(entry))));
    },
    remove(names) {
      return change((files) => {
        for (const name of names) files.delete(name);
      });
    },
    clear() {
      return change((files) => files.clear());
    },
  };
}
