// Artifacts of chat and work messages: links to them found in message text, merged with the
// message's attachment list into one record per artifact, and shown as media or file cards.
// The page never downloads an artifact itself: previews and saving go through the commands
// the caller passes in as `resolve` and `save`.
import { backendBaseUrl } from "./build-config.js";
import { lineIcon } from "./icons.js";

const ID = /^[A-Za-z0-9_-]{1,160}$/;
const LINK_FORMS = [
  /^\/v1\/ws\/([^/?#]+)\/artifacts\/([^/?#]+)\/download(?:[?#].*)?$/s,
  /^\/v1\/([^/?#]+)\/artifacts\/([^/?#]+)\/download(?:[?#].*)?$/s,
  /^\/api\/ws\/([^/?#]+)\/artifacts\/([^/?#]+)\/download(?:[?#].*)?$/s,
];
const DOWNLOAD_ICON = "M12 3v12m-5-5 5 5 5-5M5 16v4h14v-4";

const identity = (text) => text;
const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const blank = (value) => value === undefined || value === null || value === "";

const BACKEND_HOST = (() => {
  try {
    return new URL(backendBaseUrl).hostname;
  } catch {
    return "";
  }
})();

export function artifactRef(value) {
  let text = String(value ?? "").trim();
  // Every link of a message is asked on every frame of a live answer; parsing each one as an
  // address is what made that costly. Parsing adds no letters to a path, only drops tabs and
  // line breaks.
  if (!text.includes("artifacts") && !/[\t\n\r]/.test(text)) return null;
  if (/^https?:\/\//i.test(text)) {
    let url;
    try {
      url = new URL(text);
    } catch {
      return null;
    }
    if (!BACKEND_HOST || url.hostname !== BACKEND_HOST) return null;
    text = url.pathname;
  }
  for (const form of LINK_FORMS) {
    const match = form.exec(text);
    if (match && ID.test(match[1]) && ID.test(match[2])) return { ws_id: match[1], artifact_id: match[2] };
  }
  return null;
}

export function mediaKind(record) {
  const item = isObject(record) ? record : {};
  const mime = String(item.mime ?? "").toLowerCase();
  const name = String(item.name ?? "").toLowerCase();
  if (mime === "image/svg+xml") return "";
  if (mime.startsWith("image/") || /\.(?:png|jpg|jpeg|gif|webp|avif)$/.test(name) || item.isImage === true) return "image";
  if (mime.startsWith("video/") || /\.(?:mp4|webm|m4v|mov)$/.test(name) || item.preview_kind === "video") return "video";
  if (mime.startsWith("audio/") || /\.(?:mp3|wav|ogg|m4a)$/.test(name)) return "audio";
  return typeof item.media_kind === "string" ? item.media_kind : "";
}

function falsy(value) {
  return !value;
}

// Adds one record to `records`, merging into an earlier record of the same artifact; answers
// the record that holds it, or null for a file entry without a usable id.
function addRecord(records, input, workspace) {
  const link = artifactRef(input.download_url) ?? artifactRef(input.src);
  const record = { ...(link ?? {}), ...input };
  const idValue = [record.artifact_id, record.artifactId, record.id].find((value) => !blank(value));
  const id = blank(idValue) ? "" : String(idValue);
  if (!ID.test(id)) {
    if (!["file_ref", "stored_name", "src", "name"].some((key) => !blank(input[key]))) return null;
    const entry = { ...input, artifact_id: "" };
    const text = JSON.stringify(entry);
    if (!records.some((other) => other.artifact_id === "" && JSON.stringify(other) === text)) records.push(entry);
    return null;
  }
  record.artifact_id = id;
  record.ws_id = [record.ws_id, link?.ws_id, workspace].find((value) => !blank(value)) ?? "";
  record.ws_id = String(record.ws_id);
  let earlier = records.find((other) => other.artifact_id === id && other.ws_id === record.ws_id);
  if (!earlier) earlier = records.find((other) => other.artifact_id === id && (other.ws_id === "" || record.ws_id === ""));
  if (!earlier) {
    records.push(record);
    return record;
  }
  for (const [key, value] of Object.entries(record)) {
    if (value === undefined || value === "") continue;
    if (!Object.hasOwn(earlier, key) || falsy(earlier[key])) earlier[key] = value;
  }
  return earlier;
}

// Code (fences and spans) is never searched for links.
const CODE = /(?:```|~~~)[^\n]*\n[\s\S]*?(?:```|~~~|$)|`+[^`\n]+`+/g;
const LINK = /(!?)\[([^\]\n]*)\]\s*\(([^\s)]+)\)/g;
const PLACEHOLDER_NAMES = new Set(["video", "image", "audio", "видео", "аудио"]);

function formKind(bang, label) {
  if (bang) return "image";
  const word = label.trim().toLowerCase();
  if (word === "video" || word === "видео") return "video";
  if (word === "audio" || word === "аудио") return "audio";
  return "";
}

// Marks the artifact links of text[from, to) for removal. The expression runs on the whole
// text: a piece cut out of it would be copied, and a live answer is normalised on every frame,
// where a copy of all of it per frame keeps the page's garbage collector pausing frames.
// A link that runs past `to` is no link of this range, as if the range were cut out.
function takeLinks(text, from, to, records, cuts) {
  LINK.lastIndex = from;
  for (let match = LINK.exec(text); match && match.index < to; match = LINK.exec(text)) {
    const [form, bang, label, target] = match;
    if (match.index + form.length > to) {
      LINK.lastIndex = match.index + 1;
      continue;
    }
    const ref = artifactRef(target);
    if (!ref) continue;
    const kind = formKind(bang, label);
    const known = records.some(
      (record) => record.artifact_id === ref.artifact_id && (record.ws_id === "" || record.ws_id === ref.ws_id),
    );
    if (!known && !kind) continue;
    const name = PLACEHOLDER_NAMES.has(label.trim().toLowerCase()) ? "" : label;
    const added = addRecord(records, { ...ref, media_kind: kind, name }, "");
    if (added && kind && !mediaKind(added)) added.media_kind = kind;
    cuts.push([match.index, match.index + form.length]);
  }
}

export function normalizeMedia(content, attachments = [], workspace = "") {
  const records = [];
  for (const entry of Array.isArray(attachments) ? attachments : []) {
    if (isObject(entry)) addRecord(records, entry, String(workspace ?? ""));
  }
  const text = String(content ?? "");
  const cuts = [];
  // Only links to artifacts are taken out, and a link's address holds no line break: without
  // the word there is nothing to look for, and a live answer's frame is spared the search.
  if (text.includes("artifacts")) {
    let last = 0;
    for (const match of text.matchAll(CODE)) {
      takeLinks(text, last, match.index, records, cuts);
      last = match.index + match[0].length;
    }
    takeLinks(text, last, text.length, records, cuts);
  }
  let out = cuts.length === 0 ? text : "";
  if (cuts.length > 0) {
    let at = 0;
    for (const [from, to] of cuts) {
      out += text.slice(at, from);
      at = to;
    }
    out += text.slice(at);
  }
  // The search for a run of line breaks scans a live answer's whole text at every frame: the
  // expression is only run when there is such a run.
  const squeezed = out.includes("\n\n\n") ? out.replace(/\n{3,}/g, "\n\n") : out;
  return { text: squeezed.trim(), attachments: records };
}

export function eventAttachments(data) {
  const event = isObject(data) ? data : {};
  const rows = [];
  const id = !blank(event.artifact_id) ? event.artifact_id : event.output_artifact_id;
  if (!blank(id)) {
    rows.push({
      artifact_id: id,
      name: event.name,
      mime: event.mime,
      size: event.size,
      media_kind: !blank(event.media_kind) ? event.media_kind : event.kind,
    });
  }
  if (Array.isArray(event.items)) rows.push(...event.items);
  if (Array.isArray(event.artifact_ids)) for (const item of event.artifact_ids) rows.push({ artifact_id: item });
  return normalizeMedia("", rows).attachments.filter((record) => record.artifact_id !== "");
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}


const DEFAULT_NAMES = { image: "Изображение", video: "Видео", audio: "Аудиозапись" };

export function mediaCard(record, { resolve, save, tr = identity } = {}) {
  const item = isObject(record) ? record : {};
  const hasId = !blank(item.artifact_id);
  const kind = hasId ? mediaKind(item) : "";
  const name = !blank(item.name) ? String(item.name) : tr(DEFAULT_NAMES[kind] ?? "Файл");

  const card = element("figure", "chat-media");
  const body = element("div", "chat-media-body");
  const footer = element("figcaption", "chat-media-footer");
  const status = element("span", "chat-media-status");
  status.setAttribute("role", "status");
  const download = element("button", "chat-media-download");
  download.type = "button";
  download.appendChild(lineIcon([DOWNLOAD_ICON]));
  footer.append(element("span", "chat-media-name", name), status, download);
  card.append(body, footer);

  if (hasId) {
    download.title = tr("Скачать");
    download.setAttribute("aria-label", `${tr("Скачать")} ${name}`);
    download.addEventListener("click", async () => {
      download.disabled = true;
      status.textContent = tr("Сохраняю…");
      try {
        const answer = await save(item);
        status.textContent = answer && answer.cancelled === true ? "" : tr("Сохранено");
      } catch {
        status.textContent = tr("Не удалось скачать. Повторите попытку.");
      } finally {
        download.disabled = false;
      }
    });
  } else {
    download.disabled = true;
    download.title = tr("Файл недоступен");
    download.setAttribute("aria-label", tr("Файл недоступен"));
  }

  if (!kind || !["image", "video", "audio"].includes(kind)) {
    body.hidden = true;
    return card;
  }

  const media = element(kind === "image" ? "img" : kind, "chat-media-preview");
  if (kind === "image") {
    media.alt = name;
    media.loading = "lazy";
    media.tabIndex = 0;
    media.setAttribute("role", "button");
    media.setAttribute("aria-label", `${tr("Открыть")} ${name}`);
  } else {
    media.controls = true;
    media.preload = "metadata";
    media.setAttribute("playsinline", "");
  }
  const problem = element("div", "chat-media-problem");
  problem.appendChild(element("span", "", tr("Не удалось загрузить превью.")));
  const retry = element("button", "chat-media-retry", tr("Повторить"));
  retry.type = "button";
  problem.appendChild(retry);
  problem.hidden = true;
  body.append(media, problem);

  let source = "";
  const failed = () => {
    status.textContent = "";
    problem.hidden = false;
  };
  async function load() {
    problem.hidden = true;
    status.textContent = tr("Загрузка…");
    try {
      const answer = await resolve(item);
      if (!answer) throw new Error("empty source");
      source = String(answer);
      media.src = source;
    } catch {
      source = "";
      failed();
    }
  }
  media.addEventListener("error", () => {
    if (source) failed();
  });
  media.addEventListener(kind === "image" ? "load" : "loadedmetadata", () => {
    status.textContent = "";
    problem.hidden = true;
  });
  retry.addEventListener("click", () => load());
  if (kind === "image") {
    const open = () => {
      if (source && problem.hidden) openImagePreview(source, name, tr);
    };
    media.addEventListener("click", open);
    media.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      open();
    });
  }
  load();
  return card;
}

export function openImagePreview(source, name, tr = identity) {
  const dialog = element("dialog", "chat-media-lightbox");
  const image = document.createElement("img");
  image.src = String(source ?? "");
  image.alt = String(name ?? "");
  const close = element("button", "chat-media-close", tr("Закрыть"));
  close.type = "button";
  dialog.append(image, close);
  close.addEventListener("click", () => dialog.close());
  dialog.addEventListener("click", (event) => {
    if (event.target === dialog) dialog.close();
  });
  dialog.addEventListener("close", () => dialog.remove());
  document.body.appendChild(dialog);
  dialog.showModal();
}

export function reconcileMessages(root, nodes) {
  // A live list is reconciled on every frame and nearly always comes back as it was, or with
  // rows gone from its head and new ones at its tail. That walk needs no set of the wanted
  // nodes and no copy of the children, which the page's collector would otherwise reclaim by
  // the megabyte; anything else falls through to the general pass.
  let child = root.firstElementChild;
  let at = 0;
  while (child !== null) {
    if (at < nodes.length && child === nodes[at]) {
      child = child.nextElementSibling;
      at += 1;
    } else if (nodes.includes(child)) {
      break;
    } else {
      const next = child.nextElementSibling;
      child.remove();
      child = next;
    }
  }
  if (child === null) {
    for (; at < nodes.length; at += 1) root.insertBefore(nodes[at], null);
    return;
  }
  const wanted = new Set(nodes);
  for (const child of [...root.children]) if (!wanted.has(child)) child.remove();
  nodes.forEach((node, index) => {
    const current = root.children[index] ?? null;
    if (current !== node) root.insertBefore(node, current);
  });
}
