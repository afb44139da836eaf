// A small document for page scripts under node: elements, text nodes, attributes, events and
// the connected state of a node. Enough for the localisation and theme scripts, which touch
// nothing else of the DOM.

class FakeNode extends EventTarget {
  constructor(nodeType, nodeName) {
    super();
    this.nodeType = nodeType;
    this.nodeName = nodeName;
    this.parentNode = null;
    this.childNodes = [];
  }

  appendChild(child) {
    if (child.parentNode) child.parentNode.removeChild(child);
    child.parentNode = this;
    this.childNodes.push(child);
    return child;
  }

  append(...children) {
    for (const child of children) this.appendChild(typeof child === "string" ? new FakeText(child) : child);
  }

  removeChild(child) {
    const index = this.childNodes.indexOf(child);
    if (index < 0) throw new Error("not a child");
    this.childNodes.splice(index, 1);
    child.parentNode = null;
    return child;
  }

  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }

  get isConnected() {
    for (let node = this; node; node = node.parentNode) if (node.nodeType === 9) return true;
    return false;
  }
}

export class FakeText extends FakeNode {
  constructor(data) {
    super(3, "#text");
    this.data = String(data);
  }

  get textContent() {
    return this.data;
  }

  set textContent(value) {
    this.data = String(value);
  }
}

export class FakeElement extends FakeNode {
  constructor(tag) {
    super(1, tag.toUpperCase());
    this.attributeMap = new Map();
    this.style = {};
    this.value = "";
  }

  getAttribute(name) {
    return this.attributeMap.has(name) ? this.attributeMap.get(name) : null;
  }

  setAttribute(name, value) {
    this.attributeMap.set(name, String(value));
  }

  hasAttribute(name) {
    return this.attributeMap.has(name);
  }

  get textContent() {
    return this.childNodes.map((node) => node.textContent).join("");
  }

  set textContent(value) {
    for (const child of [...this.childNodes]) this.removeChild(child);
    if (String(value) !== "") this.appendChild(new FakeText(value));
  }
}

export class FakeDocument extends FakeNode {
  constructor() {
    super(9, "#document");
    this.documentElement = this.appendChild(new FakeElement("html"));
    this.head = this.documentElement.appendChild(new FakeElement("head"));
    this.body = this.documentElement.appendChild(new FakeElement("body"));
  }
}

// h("p", { title: "x" }, "text", h("b", {}, "more")) builds a detached element tree.
export function h(tag, attributes = {}, ...children) {
  const element = new FakeElement(tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  element.append(...children);
  return element;
}
