// Whether the user is typing: the test behind every shortcut that must leave text entry alone.

const TEXT_INPUT_TYPES = new Set(["text", "search", "email", "password", "url", "tel", "number", ""]);

export function isEditableElement(el: Element): boolean {
  if ((el as HTMLElement).isContentEditable) return true;
  // jsdom and some engines do not compute isContentEditable; read the attribute chain's own value too.
  const ce = el.getAttribute("contenteditable");
  if (ce !== null && ce.toLowerCase() !== "false") return true;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea") {
    const t = el as HTMLTextAreaElement;
    return !t.readOnly && !t.disabled;
  }
  if (tag === "input") {
    const i = el as HTMLInputElement;
    if (i.readOnly || i.disabled) return false;
    const type = (el.getAttribute("type") ?? "text").toLowerCase();
    return TEXT_INPUT_TYPES.has(type);
  }
  return false;
}

export function isInsideEditable(node: Node | null | undefined): boolean {
  if (!node || node.nodeType !== Node.ELEMENT_NODE) return false;
  for (let el: Element | null = node as Element; el; el = el.parentElement) {
    if (isEditableElement(el)) return true;
  }
  return false;
}

export function isTypingContext(target?: EventTarget | null): boolean {
  if (isInsideEditable(document.activeElement)) return true;
  return isInsideEditable(target as Node | null | undefined);
}

export function blurEditableFocus(): void {
  const el = document.activeElement;
  if (el && isInsideEditable(el)) (el as HTMLElement).blur?.();
}
