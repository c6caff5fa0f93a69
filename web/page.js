// The page: choose a patch program and the file (or files) it patches; the
// worker runs the tool's commands on them and hands back the patched files.
"use strict";

const language = (navigator.language || "en").toLowerCase().startsWith("zh") ? "zh" : "en";
const labels = {
  en: {
    lead: "Apply a Quillbrand patch program to your files, here in the browser. Nothing is installed and nothing leaves this computer.",
    applyLegend: "Apply a patch",
    dropHint: "Drop the patch program and the files to patch here",
    programLabel: "Patch program (.exe):",
    targetsLabel: "Files to patch:",
    folderLabel: "Or a folder:",
    applyButton: "Check and patch",
    targetsHeading: "Targets",
    fileName: "File", expectedSize: "Expected size", expectedCrc: "CRC-32", matched: "Your file",
    notMatched: "(none given)", checking: "Checking and patching", making: "Comparing", download: "Download the patched",
    saveInPlace: "Save over the original…", keepOriginal: "Download the original", packageToml: "The package as TOML", links: "Links",
    notAll: "Nothing is offered: every target must pass first.", noPackage: "This file carries no package.",
    working: "Working", bytes: "bytes", cannotRead: "cannot be read:",
    makeLegend: "Make a patch program", originalLabel: "Original file:", patchedLabel: "Patched file:",
    captionLabel: "Caption:", titleLabel: "Title:", descriptionLabel: "Description:", aboutLabel: "About:",
    originalFolderLabel: "Or the original folder:", patchedFolderLabel: "and the patched folder:",
    link1Label: "Link 1 (caption, address):", link2Label: "Link 2 (caption, address):",
    portableLabel: "Find each change by its content (survives other builds of the file)",
    makeButton: "Make the patch program", downloadProgram: "Download the patch program",
  },
  zh: {
    lead: "在浏览器中为您的文件应用 Quillbrand 补丁程序。无需安装，文件不会离开本机。",
    applyLegend: "应用补丁",
    dropHint: "将补丁程序和要打补丁的文件拖放到这里",
    programLabel: "补丁程序 (.exe)：",
    targetsLabel: "要打补丁的文件：",
    folderLabel: "或一个文件夹：",
    applyButton: "检查并打补丁",
    targetsHeading: "目标",
    fileName: "文件", expectedSize: "应有大小", expectedCrc: "CRC-32", matched: "您的文件",
    notMatched: "（未提供）", checking: "正在检查并打补丁", making: "正在比较", download: "下载已打补丁的",
    saveInPlace: "覆盖保存原文件…", keepOriginal: "下载原文件", packageToml: "补丁包 (TOML)", links: "链接",
    notAll: "未提供任何结果：所有目标都必须先通过检查。", noPackage: "此文件不含补丁包。",
    working: "处理中", bytes: "字节", cannotRead: "无法读取：",
    makeLegend: "制作补丁程序", originalLabel: "原始文件：", patchedLabel: "已修改的文件：",
    captionLabel: "窗口标题：", titleLabel: "标题：", descriptionLabel: "说明：", aboutLabel: "关于：",
    originalFolderLabel: "或原始文件夹：", patchedFolderLabel: "和已修改的文件夹：",
    link1Label: "链接 1（文字、地址）：", link2Label: "链接 2（文字、地址）：",
    portableLabel: "按内容查找每处修改（适用于文件的其他版本）",
    makeButton: "制作补丁程序", downloadProgram: "下载补丁程序",
  },
}[language];

document.documentElement.lang = language === "zh" ? "zh-CN" : "en";
document.querySelectorAll("[data-text]").forEach((node) => {
  const text = labels[node.dataset.text];
  if (text) node.textContent = text;
});

// The worker from the script the page carries (worker-source.js), so that
// the page works opened from the disk as from a server.
const worker = new Worker(URL.createObjectURL(new Blob(
  ['self.QB_LANGUAGE = "' + language + '";\n', QUILLBRAND_WORKER_SOURCE], { type: "text/javascript" })));
const pending = new Map();
let nextId = 0;
worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === "progress") {
    const bar = document.getElementById("bar");
    bar.max = 100;
    bar.value = message.percent;
    document.getElementById("phase").textContent =
      (message.phase === "make" ? labels.making : labels.checking) + ": " + message.name + " " + message.percent + "% ";
    return;
  }
  const resolve = pending.get(message.id);
  pending.delete(message.id);
  resolve(message);
};
// A worker that dies answers every question still open with its error.
worker.onerror = (event) => {
  for (const [id, resolve] of pending) resolve({ id, error: event.message || "the worker stopped" });
  pending.clear();
};
function ask(message) {
  message.id = ++nextId;
  return new Promise((resolve) => {
    pending.set(message.id, resolve);
    worker.postMessage(message);
  });
}

let program = null;     // the patch program's File
let inspected = null;   // its package, as the tool's inspect --json tells it
let files = [];         // [{path, file}] the user's files

function element(tag, attributes, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, attributes || {});
  children.forEach((child) => node.append(child));
  return node;
}

function baseName(name) {
  const parts = name.split(/[\\/]/);
  return parts[parts.length - 1];
}

// A target's name as a path ("win\x64\7za.exe" gives win/x64/7za.exe); ""
// for a quoted description, which names no file.
function targetPath(target) {
  const name = target.file_name;
  if (name.length > 1 && name.startsWith('"') && name.endsWith('"')) return "";
  return name.replace(/\\/g, "/").split("/").filter((part) => part && part !== ".").join("/").toLowerCase();
}

// A given file's path as a target names it: inside the folder given (its
// first part), or its name alone.
function givenPath(given) {
  const parts = given.path.split("/");
  return (parts.length > 1 ? parts.slice(1) : parts).join("/").toLowerCase();
}

// The user's own choices of file for a target (target index: index into
// files, or -1 for none), over what the names give.
let chosen = new Map();

// Each target of the package and the file given for it: the one the user
// chose; else the file at the path its name gives inside a folder, or a
// single file of that name (of the expected size first, where several
// targets share a name); else the only file given for a package of one
// target. A file goes to one target at most.
function matchTargets() {
  if (!inspected || !inspected.target) return [];
  const targets = inspected.target;
  const given = targets.map(() => -1);
  const taken = new Set(chosen.values());
  const names = (t, f) => {
    const wanted = targetPath(t);
    if (!wanted) return false;
    return givenPath(f) === wanted || (!f.path.includes("/") && f.file.name.toLowerCase() === baseName(wanted));
  };
  for (const sizeMustFit of [true, false]) {
    targets.forEach((t, index) => {
      if (chosen.has(index) || given[index] >= 0) return;
      const found = files.findIndex((f, k) => !taken.has(k) && names(t, f) &&
        (!sizeMustFit || (t.check_size && f.file.size === t.expected_size)));
      if (found >= 0) {
        given[index] = found;
        taken.add(found);
      }
    });
  }
  if (targets.length === 1 && files.length === 1 && !chosen.has(0) && given[0] < 0) given[0] = 0;
  return targets.map((target, index) => {
    const k = chosen.has(index) ? chosen.get(index) : given[index];
    return { index, target, given: k, file: k >= 0 ? files[k].file : null };
  });
}

// The file for a target, as a choice among the files given.
function fileChoice(match) {
  const select = element("select", { className: "file-choice" },
    element("option", { value: "-1", textContent: labels.notMatched }),
    ...files.map((f, k) => element("option", { value: String(k), textContent: f.path })));
  select.value = String(match.given);
  select.onchange = () => {
    // A file goes to one target: the target that had it gives it up.
    const k = Number(select.value);
    for (const m of matchTargets()) if (k >= 0 && m.given === k && m.index !== match.index) chosen.set(m.index, -1);
    chosen.set(match.index, k);
    showPackage();
  };
  return select;
}

function showPackage() {
  const box = document.getElementById("package");
  box.replaceChildren();
  document.getElementById("run").disabled = true;
  if (!inspected) return;
  if (inspected.error !== undefined || !inspected.has_package) {
    box.append(element("p", { className: "failed", textContent: inspected.message || labels.noPackage }));
    return;
  }
  box.append(element("h2", { textContent: inspected.caption }));
  if (inspected.damaged) box.append(element("p", { className: "failed", id: "damage", textContent: inspected.damage }));
  if (inspected.title) box.append(element("p", { textContent: inspected.title }));
  if (inspected.description) box.append(element("pre", { textContent: inspected.description }));
  if (inspected.about) box.append(element("pre", { textContent: inspected.about }));
  for (const link of [inspected.link1, inspected.link2]) {
    if (link && link.target) box.append(element("p", {}, element("a", { href: link.target, textContent: link.caption || link.target, rel: "noopener" })));
  }
  const table = element("table", { id: "target-table" },
    element("tr", {}, ...[labels.fileName, labels.expectedSize, labels.expectedCrc, labels.matched].map((t) => element("th", { textContent: t }))));
  const matches = matchTargets();
  for (const m of matches) {
    table.append(element("tr", {},
      element("td", { textContent: m.target.file_name }),
      element("td", { textContent: m.target.check_size ? m.target.expected_size + " " + labels.bytes : "-" }),
      element("td", { textContent: m.target.check_crc ? m.target.expected_crc : "-" }),
      element("td", {}, fileChoice(m))));
  }
  box.append(element("h3", { textContent: labels.targetsHeading }), table);
  box.append(element("details", {}, element("summary", { textContent: labels.packageToml }), element("pre", { id: "toml", textContent: inspected.toml || "" })));
  document.getElementById("run").disabled = !matches.some((m) => m.file);
}

async function chooseProgram(file) {
  program = file;
  chosen = new Map();
  const answer = await ask({ type: "inspect", program: file });
  if (answer.error) {
    inspected = { error: answer.error, message: (answer.lines || []).join("\n") || answer.error };
  } else {
    inspected = JSON.parse(answer.result.json);
    if (inspected.error !== undefined) inspected.message = inspected.error;
    inspected.toml = answer.result.toml;
  }
  showPackage();
}

// The browser takes a file's size when first asked: asked at once, a file
// deleted or changed after it was chosen fails its read instead of reading
// as empty.
function fileGiven(path, file) {
  return { path, file, size: file.size };
}

function chooseFiles(list) {
  files = Array.from(list).map((file) => fileGiven(file.webkitRelativePath || file.name, file));
  chosen = new Map();
  showPackage();
}

async function saveInPlace(blob, name) {
  const handle = await window.showSaveFilePicker({ suggestedName: name });
  const writable = await handle.createWritable();
  await writable.write(blob);
  await writable.close();
}

async function run() {
  const targets = matchTargets().filter((m) => m.file).map((m) => ({ index: m.index, file: m.file }));
  const results = document.getElementById("results");
  results.replaceChildren();
  document.getElementById("working").hidden = false;
  document.getElementById("run").disabled = true;
  const answer = await ask({ type: "apply", program, targets });
  document.getElementById("working").hidden = true;
  document.getElementById("run").disabled = false;
  if (answer.error) {
    results.append(element("pre", { className: "failed", textContent: (answer.lines || []).concat([answer.error]).join("\n") }));
    return;
  }
  const allPass = answer.result.every((r) => r.code === 0);
  for (const r of answer.result) {
    const said = r.unreadable ? [r.name + ": " + labels.cannotRead + " " + r.unreadable] : r.lines;
    results.append(element("pre", { className: r.code === 0 ? "done result" : "failed result", textContent: said.join("\n") }));
    if (allPass && r.patched) {
      const link = element("a", { href: URL.createObjectURL(r.patched), download: r.name, className: "download", textContent: labels.download + " " + r.name });
      const row = element("p", {}, link);
      if (window.showSaveFilePicker) {
        // Saved over the original, which stays on offer as a download.
        const button = element("button", { textContent: labels.saveInPlace });
        const given = targets.find((t) => t.index === r.index).file;
        button.onclick = async () => {
          await saveInPlace(r.patched, r.name);
          row.append(" ", element("a", { href: URL.createObjectURL(given), download: r.name + ".bak", textContent: labels.keepOriginal }));
        };
        row.append(" ", button);
      }
      results.append(row);
    }
  }
  if (!allPass) results.append(element("p", { className: "failed", id: "not-all", textContent: labels.notAll }));
}

document.getElementById("program").onchange = (e) => e.target.files[0] && chooseProgram(e.target.files[0]);
document.getElementById("targets").onchange = (e) => chooseFiles(e.target.files);
document.getElementById("folder").onchange = (e) => chooseFiles(e.target.files);
document.getElementById("run").onclick = run;

// Make: the tool's diff of the two files, built into a patch program.
const original = document.getElementById("original"), patched = document.getElementById("patched");
const originalFolder = document.getElementById("original-folder");
const patchedFolder = document.getElementById("patched-folder");
const build = document.getElementById("build");
// Two files, or two folders' files, each with its path.
function makeInputs() {
  const listed = (input) => Array.from(input.files).map((file) => fileGiven(file.webkitRelativePath || file.name, file));
  if (originalFolder.files.length && patchedFolder.files.length) return [listed(originalFolder), listed(patchedFolder)];
  if (original.files[0] && patched.files[0]) return [listed(original), listed(patched)];
  return null;
}
original.onchange = patched.onchange = originalFolder.onchange = patchedFolder.onchange = () => {
  build.disabled = !makeInputs();
};
build.onclick = async () => {
  const made = document.getElementById("made");
  made.replaceChildren();
  build.disabled = true;
  document.getElementById("working").hidden = false;
  const value = (id) => document.getElementById(id).value;
  const [originalFiles, patchedFiles] = makeInputs();
  const answer = await ask({
    type: "make", original: originalFiles, patched: patchedFiles,
    texts: { caption: value("caption"), title: value("title"), description: value("description"), about: value("about") },
    links: [1, 2].map((k) => ({ caption: value("link" + k + "-caption"), target: value("link" + k + "-target") })),
    portable: document.getElementById("portable").checked,
  });
  build.disabled = false;
  document.getElementById("working").hidden = true;
  const result = answer.result || { code: 2, lines: (answer.lines || []).concat([answer.error]) };
  made.append(element("pre", { className: result.code === 0 ? "done" : "failed", id: "make-report", textContent: result.lines.join("\n") }));
  if (result.code !== 0) return;
  made.append(element("p", {}, element("a", { href: URL.createObjectURL(result.program), download: "patch.exe", id: "program-download", textContent: labels.downloadProgram })));
  made.append(element("details", { open: true }, element("summary", { textContent: labels.packageToml }), element("pre", { id: "made-toml", textContent: result.description })));
};

const drop = document.getElementById("drop");
drop.ondragover = (e) => { e.preventDefault(); drop.classList.add("over"); };
drop.ondragleave = () => drop.classList.remove("over");
// Every file under a dropped entry (a folder is walked), with its path.
async function filesUnder(entry, prefix, found) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    found.push(fileGiven(prefix + file.name, file));
    return;
  }
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return;
    for (const child of batch) await filesUnder(child, prefix + entry.name + "/", found);
  }
}

drop.ondrop = async (e) => {
  e.preventDefault();
  drop.classList.remove("over");
  const entries = Array.from(e.dataTransfer.items || []).map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
  const dropped = [];
  if (entries.length && entries.every(Boolean)) {
    for (const entry of entries) await filesUnder(entry, "", dropped);
  } else {
    Array.from(e.dataTransfer.files).forEach((file) => dropped.push(fileGiven(file.name, file)));
  }
  const exe = dropped.find((f) => /\.exe$/i.test(f.file.name) && !f.path.includes("/"));
  const rest = dropped.filter((f) => f !== exe);
  if (rest.length) {
    files = rest;
    chosen = new Map();
    showPackage();
  }
  if (exe) chooseProgram(exe.file);
};
