// The page's worker: the tool's commands (quillbrand-web.js) run here, on
// the files the page hands over, so that the page stays responsive. The
// user's files are mounted read-only and read a slice at a time; nothing
// of them is copied whole.
"use strict";
// Started from the page's own copy of this script with the core before it
// (worker-source.js): a page opened from the disk may not start a worker
// from a file, nor fetch one.
const language = self.QB_LANGUAGE || "en";
let output = [];
const coreReady = QuillbrandCore({
  print: (line) => output.push(line),
  printErr: (line) => output.push(line),
  preRun: [(core) => { core.ENV.LANG = language === "zh" ? "zh_CN.UTF-8" : "C"; }],
});

let jobs = 0;

// A file as the mount sees it, telling the page how far the core has read
// it: the one read of a target goes from its start to its end.
function watched(file, phase) {
  let told = -1;
  return {
    size: file.size,
    slice(from, to) {
      const percent = Math.floor((Math.min(to, file.size) * 100) / Math.max(1, file.size));
      if (percent > told) {  // the few reads after the pass go back: the bar does not
        told = percent;
        postMessage({ type: "progress", phase, name: file.name, percent });
      }
      return file.slice(from, to);
    },
  };
}

// Mounts files ({path, file}) read-only under a folder of their own.
function mount(core, files) {
  const folder = "/job" + ++jobs;
  core.FS.mkdir(folder);
  core.FS.mount(core.FS.filesystems.WORKERFS, { blobs: files.map((f) => ({ name: f.path, data: f.file })) }, folder);
  return folder;
}

function unmount(core, folder) {
  core.FS.unmount(folder);
  core.FS.rmdir(folder);
}

function text(core, pointer) {
  const value = core.UTF8ToString(pointer);
  core._free(pointer);
  return value;
}

function withStrings(core, strings, work) {
  const pointers = strings.map((s) => {
    const size = core.lengthBytesUTF8(s) + 1;
    const at = core._malloc(size);
    core.stringToUTF8(s, at, size);
    return at;
  });
  try {
    return work(...pointers);
  } finally {
    pointers.forEach((at) => core._free(at));
  }
}

// The patched file: the original's bytes where nothing changed, the changed
// ranges, and zero bytes where the file grew past its old end. A slice of
// the user's file costs the browser far more than bytes in memory, so
// changes near each other go into one piece, with the original's bytes
// between them read once; and the pieces go into the blob every so often,
// so that memory holds no more than a few of them.
function patchedBlob(core, original) {
  const near = 65536, pieceLimit = 4 << 20, heldLimit = 64 << 20;
  const zeros = new Uint8Array(1 << 20);
  const reader = new FileReaderSync();
  const count = core._qb_change_count();
  const start = (k) => core._qb_change_start(k);
  const end = (k) => start(k) + core._qb_change_length(k);
  const bytesOf = (k) => core.HEAPU8.subarray(core._qb_change_bytes(k), core._qb_change_bytes(k) + core._qb_change_length(k));
  let blob = new Blob([]), parts = [], held = 0;
  const add = (part) => {
    parts.push(part);
    held += part instanceof Uint8Array && part !== zeros ? part.length : 0;
    if (held < heldLimit) return;
    blob = new Blob([blob, ...parts]);
    parts = [];
    held = 0;
  };
  const unchanged = (from, to) => {
    if (from < Math.min(to, original.size)) add(original.slice(from, Math.min(to, original.size)));
    for (let at = Math.max(from, original.size); at < to; at += zeros.length)
      add(to - at < zeros.length ? zeros.subarray(0, to - at) : zeros);
  };
  let at = 0;
  for (let k = 0; k < count;) {
    let last = k;
    while (last + 1 < count && start(last + 1) - end(last) <= near && end(last + 1) - start(k) <= pieceLimit) last++;
    const from = start(k), to = end(last);
    unchanged(at, from);
    const piece = new Uint8Array(to - from);  // past the old end: zeros
    const within = Math.min(to, original.size);
    if (last > k && from < within) piece.set(new Uint8Array(reader.readAsArrayBuffer(original.slice(from, within))));
    for (let j = k; j <= last; j++) piece.set(bytesOf(j), start(j) - from);
    add(piece);
    at = to;
    k = last + 1;
  }
  unchanged(at, core._qb_size_after());
  return new Blob([blob, ...parts], { type: "application/octet-stream" });
}

// Why the file cannot be read ("" when it can).
function unreadable(file) {
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
    return "";
  } catch (error) {
    return error.message || String(error);
  }
}

const commands = {
  // {program} -> {package} (the tool's inspect --json) and the TOML.
  inspect(core, message) {
    const folder = mount(core, [{ path: "program/" + message.program.name, file: message.program }]);
    try {
      const path = folder + "/program/" + message.program.name;
      const json = withStrings(core, [path], (p) => text(core, core._qb_inspect(p)));
      output = [];
      withStrings(core, [path, "toml"], (p, f) => core._qb_inspect_as(p, f));
      return { json, toml: output.join("\n") + "\n" };
    } finally {
      unmount(core, folder);
    }
  },

  // {program, targets: [{index, path, file}]} -> one result per target:
  // the tool's lines and exit code, and the patched file where it changes.
  apply(core, message) {
    const files = [{ path: "program/" + message.program.name, file: message.program }];
    message.targets.forEach((t, k) => files.push({ path: "files/" + k + "/" + t.file.name, file: watched(t.file, "apply") }));
    const folder = mount(core, files);
    try {
      const program = folder + "/program/" + message.program.name;
      return message.targets.map((t, k) => {
        // A file gone or unreadable since it was chosen is said as such,
        // not read as a file of no bytes.
        const problem = unreadable(t.file);
        if (problem) return { index: t.index, name: t.file.name, code: 2, lines: [], unreadable: problem };
        output = [];
        const path = folder + "/files/" + k + "/" + t.file.name;
        const code = withStrings(core, [program, path], (p, f) => core._qb_apply(p, f, t.index, 0));
        const changes = code === 0 ? core._qb_change_count() : 0;
        const sizeChanges = code === 0 && core._qb_size_after() !== core._qb_size_before();
        // The tool names the file by where it is mounted; the user knows it by its name.
        const lines = output.map((line) => line.split(folder + "/files/" + k + "/").join(""));
        const result = { index: t.index, name: t.file.name, code, lines };
        if (changes > 0 || sizeChanges) result.patched = patchedBlob(core, t.file);
        return result;
      });
    } finally {
      unmount(core, folder);
    }
  },
};

// Reads a file the commands made in memory, and lets it go.
function takeFile(core, path) {
  const bytes = core.FS.readFile(path);
  core.FS.unlink(path);
  return bytes;
}

// A TOML basic string (JSON's escapes are TOML's too).
const tomlText = (value) => JSON.stringify(value);

// {original, patched: [{path, file}] (one file each, or two folders'
// files), texts, links, portable} -> the tool's diff built into a program.
commands.make = (core, message) => {
  const files = message.original.map((f) => ({ path: "original/" + f.path, file: watched(f.file, "make") }))
    .concat(message.patched.map((f) => ({ path: "patched/" + f.path, file: watched(f.file, "make") })));
  const folder = mount(core, files);
  try {
    output = [];
    const t = message.texts;
    const top = (list) => list[0].path.split("/")[0];
    const toml = "/make-" + jobs + ".toml", program = "/make-" + jobs + ".exe";
    const runtime = "/runtime/quillbrand-runtime.exe";
    let code = withStrings(core,
      [folder + "/original/" + top(message.original), folder + "/patched/" + top(message.patched), toml, program,
        runtime, t.caption, t.title, t.description, t.about],
      (o, p, d, b, r, c, ti, de, a) => core._qb_diff(o, p, d, b, r, c, ti, de, a, message.portable ? 1 : 0));
    let description = code === 0 ? new TextDecoder().decode(takeFile(core, toml)) : "";
    if (code === 0 && message.links.some((l) => l.caption || l.target)) {
      // The links go into the description the diff wrote, which the tool's
      // build then makes the program of.
      message.links.forEach((l, k) => {
        // A function gives the text as it is: "$" in it is no pattern.
        description = description.replace(new RegExp("^link" + (k + 1) + " = .*$", "m"),
          () => "link" + (k + 1) + " = { caption = " + tomlText(l.caption) + ", target = " + tomlText(l.target) + " }");
      });
      core.FS.writeFile(toml, description);
      core.FS.unlink(program);
      code = withStrings(core, [toml, program, runtime], (d, b, r) => core._qb_build(d, b, r));
      core.FS.unlink(toml);
    }
    // The tool names what it made by where it is in memory; the user gets it as patch.exe.
    const lines = output.map((line) => line.split(folder + "/original/").join("").split(folder + "/patched/").join("")
      .split(program).join("patch.exe"));
    if (code !== 0) return { code, lines };
    const built = new Blob([takeFile(core, program)], { type: "application/octet-stream" });
    return { code, lines, description, program: built };
  } finally {
    unmount(core, folder);
  }
};

onmessage = async (event) => {
  const core = await coreReady;
  const message = event.data;
  try {
    const result = commands[message.type](core, message);
    postMessage({ type: "done", id: message.id, result });
  } catch (error) {
    postMessage({ type: "done", id: message.id, error: String(error), lines: output.slice() });
  }
};
