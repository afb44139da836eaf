// Media cards of the Engineer's work transcripts. The task view is rebuilt on every poll and
// stream event; cards are cached by what they show, so a loaded image or a playing video
// survives the rebuild, and runs of viewed images fold into one group.
import { mediaCard, mediaKind, normalizeMedia, openImagePreview } from "./chat-media.js";
import { lineIcon } from "./icons.js";
import { writeText, collaborators } from "./page-utils.js";

const MAX_ENTRIES = 300;
const PICTURE_ICON = "M5 4h14v15H5z M5 15l4-4 4 4 2-2 4 4 M9 8h.01 M3 7H1v15h14v-2";

function remember(map, key, value) {
  map.set(key, value);
  if (map.size > MAX_ENTRIES) map.delete(map.keys().next().value);
}


const fill = (text, values = []) =>
  String(text).replace(/\{(\d+)\}/g, (whole, index) => (Number(index) < values.length ? String(values[index]) : whole));

export function createWorkMedia(given) {
  const { invoke, tr } = collaborators("createWorkMedia", given, { required: ["invoke", "tr"] });
  const cards = new Map();
  const groups = new Map();

  function render(attachments, chatId, scope, exclude = new Set()) {
    const skip = exclude instanceof Set ? exclude : new Set();
    const records = normalizeMedia("", attachments).attachments.filter((record) => !skip.has(record.artifact_id));
    return records.map((record) => {
      const key = JSON.stringify([chatId, scope, record.artifact_id, record.name, record.mime, record.size]);
      const cached = cards.get(key);
      if (cached) return cached;
      const card = mediaCard(record, {
        tr,
        resolve: async (item) =>
          (await invoke("desktop_preview_chat_artifact", { chatId, artifactId: item.artifact_id, media: true }))
            ?.media_url,
        save: (item) =>
          invoke("desktop_save_chat_artifact", {
            chatId,
            artifactId: item.artifact_id,
            suggestedName: item.name || tr("Файл"),
          }),
      });
      if (record.artifact_id && mediaKind(record) === "image") card.classList.add("work-image");
      card.dataset.artifactId = record.artifact_id;
      remember(cards, key, card);
      return card;
    });
  }

  function viewed(nodes, scope) {
    const list = Array.from(nodes ?? []);
    const images = list.filter((node) => node.classList && node.classList.contains("work-image"));
    const rest = list.filter((node) => !images.includes(node));
    if (images.length === 0) return rest;
    const key = JSON.stringify([scope, images[0].dataset.artifactId]);
    let group = groups.get(key);
    if (!group) {
      group = document.createElement("details");
      group.className = "work-viewed-images";
      const summary = document.createElement("summary");
      const label = document.createElement("span");
      label.className = "work-viewed-label";
      summary.append(lineIcon([PICTURE_ICON], "1.5"), label);
      const gallery = document.createElement("div");
      gallery.className = "work-viewed-gallery";
      group.append(summary, gallery);
      remember(groups, key, group);
    }
    // The live timeline asks again on every frame; the group is touched only when it changes.
    writeText(
      group.querySelector(".work-viewed-label"),
      images.length === 1 ? tr("Просмотрено изображение") : tr("Просмотрены изображения ({0})", [images.length]),
    );
    const gallery = group.querySelector(".work-viewed-gallery");
    const shown = gallery.children;
    if (shown.length !== images.length || images.some((image, index) => shown[index] !== image)) gallery.replaceChildren(...images);
    return [group, ...rest];
  }

  return {
    clear() {
      cards.clear();
      groups.clear();
    },
    render,
    viewed,
  };
}

// Previews of images waiting in the composer. A pasted image shows its own data at once; a
// picked one waits for its upload and then loads from the local service. The element is kept
// per item while what it shows is the same, so a redraw does not load it again.
export function createPendingImagePreviews({ invoke, tr = fill, open = openImagePreview } = {}) {
  const previews = new WeakMap();

  function build(item, chatId, signature) {
    const name = String(item.name || tr("Изображение"));
    const button = document.createElement("button");
    button.type = "button";
    button.className = "pending-image-preview";
    button.setAttribute("aria-label", `${tr("Открыть")} ${name}`);
    const image = document.createElement("img");
    image.alt = name;
    image.hidden = true;
    const placeholder = document.createElement("span");
    placeholder.className = "pending-image-placeholder";
    placeholder.textContent = tr("Изображение");
    button.append(image, placeholder);
    let loading = false;

    const failed = () => {
      image.hidden = true;
      placeholder.hidden = false;
      button.title = tr("Не удалось загрузить превью.");
    };
    image.addEventListener("load", () => {
      loading = false;
      image.hidden = false;
      placeholder.hidden = true;
      button.title = name;
    });
    image.addEventListener("error", () => {
      loading = false;
      failed();
    });

    async function load() {
      if (loading || !signature) return;
      loading = true;
      try {
        const source = item.clipboardData
          ? item.clipboardData
          : (await invoke("desktop_preview_chat_artifact", { chatId, artifactId: item.artifact_id, media: true }))
              ?.media_url;
        image.src = String(source ?? "");
      } catch {
        loading = false;
        failed();
      }
    }
    button.addEventListener("click", () => {
      if (!image.hidden) open(image.src, name, tr);
      else load();
    });
    load();
    return button;
  }

  return (item, chatId) => {
    const signature = item.clipboardData || item.artifact_id || "";
    const kept = previews.get(item);
    if (kept && kept.signature === signature) return kept.node;
    const node = build(item, chatId, signature);
    previews.set(item, { node, signature });
    return node;
  };
}
