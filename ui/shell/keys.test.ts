import { afterEach, describe, expect, it, vi } from "vitest";
import { registerKey, resetKeys, withCommand, type KeyBinding } from "./keys";

function editable(tag: string): HTMLElement {
  const el = document.createElement(tag);
  el.setAttribute("contenteditable", "true");
  return el;
}

afterEach(() => {
  resetKeys();
  document.body.innerHTML = "";
});

function press(target: EventTarget, init: KeyboardEventInit): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

const escape = (log: string[], name: string, extra: Partial<KeyBinding> = {}): KeyBinding => ({
  keyTest: (e) => e.key === "Escape",
  perform: () => void log.push(name),
  whileTyping: true,
  ...extra,
});

describe("typing context", () => {
  it.each<[string, boolean, () => HTMLElement]>([
    ["a text input", false, () => Object.assign(document.createElement("input"), { type: "text" })],
    ["an input without a type", false, () => document.createElement("input")],
    ["a text area", false, () => document.createElement("textarea")],
    ["a content-editable paragraph", false, () => editable("p")],
    ["a read-only text area", true, () => Object.assign(document.createElement("textarea"), { readOnly: true })],
    ["a check box", true, () => Object.assign(document.createElement("input"), { type: "checkbox" })],
    ["a button", true, () => document.createElement("button")],
  ])("a shortcut focused on %s runs: %s", (_what, runs, make) => {
    const el = make();
    document.body.appendChild(el);
    const perform = vi.fn();
    const always = vi.fn();
    registerKey({ keyTest: (e) => e.key === "?", perform });
    registerKey({ keyTest: (e) => e.key === "?", perform: always, whileTyping: true });
    (el as HTMLElement).focus();
    const e = press(el, { key: "?", shiftKey: true });
    expect(perform).toHaveBeenCalledTimes(runs ? 1 : 0);
    expect(always).toHaveBeenCalledTimes(1);
    expect(e.defaultPrevented).toBe(true);
  });

  it("a shortcut left alone while typing keeps the key's default", () => {
    const input = document.createElement("input");
    document.body.appendChild(input);
    input.focus();
    registerKey({ keyTest: () => true, perform: () => {} });
    expect(press(input, { key: "a" }).defaultPrevented).toBe(false);
  });

  it("the target counts even when the focus is elsewhere", () => {
    const p = editable("div");
    const inner = document.createElement("span");
    p.appendChild(inner);
    document.body.appendChild(p);
    const perform = vi.fn();
    registerKey({ keyTest: () => true, perform });
    press(inner, { key: "x" });
    expect(perform).not.toHaveBeenCalled();
  });
});

describe("order of shortcuts of one key", () => {
  it("the newest runs first, and all matching ones run", () => {
    const log: string[] = [];
    registerKey(escape(log, "page"));
    registerKey(escape(log, "menu"));
    registerKey(escape(log, "drawer"));
    press(document.body, { key: "Escape" });
    expect(log).toStrictEqual(["drawer", "menu", "page"]);
  });

  it("an exclusive shortcut hides older ones, and once removed they answer again", () => {
    const log: string[] = [];
    registerKey(escape(log, "page"));
    const remove = registerKey(escape(log, "dialog", { exclusive: true }));
    press(document.body, { key: "Escape" });
    remove();
    press(document.body, { key: "Escape" });
    expect(log).toStrictEqual(["dialog", "page"]);
  });

  it("a shortcut that removes another during the press keeps the removed one from running", () => {
    const log: string[] = [];
    let removeMenu = () => {};
    registerKey(escape(log, "page"));
    removeMenu = registerKey(escape(log, "menu"));
    registerKey(escape(log, "closer", { perform: () => { log.push("closer"); removeMenu(); } }));
    press(document.body, { key: "Escape" });
    expect(log).toStrictEqual(["closer", "page"]);
  });

  it("a screen's first shortcuts run before the application's and its last ones after, newest first within each", () => {
    const log: string[] = [];
    registerKey(escape(log, "header", { order: "last" }));
    registerKey(escape(log, "hotkeys", { order: "first" }));
    registerKey(escape(log, "navbar"));
    registerKey(escape(log, "palette", { order: "last" }));
    registerKey(escape(log, "menu", { order: "first" }));
    registerKey(escape(log, "overlay"));
    press(document.body, { key: "Escape" });
    expect(log).toStrictEqual(["menu", "hotkeys", "overlay", "navbar", "palette", "header"]);
  });

  it("capture shortcuts run before the page's own handlers; others after", () => {
    const log: string[] = [];
    const button = document.createElement("button");
    document.body.appendChild(button);
    button.addEventListener("keydown", () => log.push("element"));
    registerKey({ keyTest: () => true, perform: () => void log.push("bubble"), preventDefault: false });
    registerKey({ keyTest: () => true, perform: () => void log.push("capture"), capture: true, preventDefault: false });
    press(button, { key: "Backspace" });
    expect(log).toStrictEqual(["capture", "element", "bubble"]);
  });

  it("an event dispatched on the window itself reaches the shortcuts", () => {
    const perform = vi.fn();
    registerKey({ keyTest: (e) => withCommand(e) && e.key === "d", perform });
    press(window, { key: "d", ctrlKey: true });
    press(window, { key: "d", metaKey: true });
    press(window, { key: "d" });
    expect(perform).toHaveBeenCalledTimes(2);
  });
});

describe("one keyboard layer", () => {
  // Every source file of the interface but its tests and the layer itself.
  const sources = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!../node_modules/**", "!./keys.ts"], {
    query: "?raw",
    import: "default",
    eager: true,
  });
  const ownListener = /\b(window|document(\.body|\.documentElement)?|globalThis)\s*\.\s*(addEventListener\(\s*["'`]keydown|onkeydown\s*=)/;

  it("no component listens for key presses on the window or the document itself", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(100);
    const offenders = Object.entries(sources)
      .filter(([, text]) => ownListener.test(text))
      .map(([file]) => file)
      .sort();
    expect(offenders).toStrictEqual([]);
  });
});
