// Moving between the paragraph editors of one view: the registry, focus moves and edge keys.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLexicalComposerContext } from "@lexical/react/LexicalComposerContext";
import {
  $getRoot,
  COMMAND_PRIORITY_HIGH,
  KEY_ARROW_DOWN_COMMAND,
  KEY_ARROW_UP_COMMAND,
  KEY_BACKSPACE_COMMAND,
  KEY_DELETE_COMMAND,
  type LexicalEditor,
} from "lexical";
import { mergeRegister } from "@lexical/utils";
import { $collapsedCaretOffset, $placeCaretAt } from "./textHelpers";

export type BlockEdge = "start" | "end";
export type BlockDirection = "prev" | "next";

export interface BlockNavigation {
  registerEditor(index: number, editor: LexicalEditor): void;
  unregisterEditor(index: number, editor?: LexicalEditor): void;
  focusBlock(index: number, where: BlockEdge): boolean;
  navigateToAdjacentBlock(index: number, direction: BlockDirection): boolean;
  notifyFocus(index: number): void;
  notifyBlur(index: number): void;
  activeBlockIndex: number | null;
}

const BlockNavigationContext = createContext<BlockNavigation | null>(null);

export function useBlockNavigation(): BlockNavigation | null {
  return useContext(BlockNavigationContext);
}

function focusEditorAt(editor: LexicalEditor, where: BlockEdge): void {
  editor.update(() => {
    const len = $getRoot().getTextContentSize();
    $placeCaretAt(where === "start" ? 0 : len);
  });
  editor.focus(undefined, { defaultSelection: where === "start" ? "rootStart" : "rootEnd" });
}

export function BlockNavigationProvider({ blockCount, children }: { blockCount: number; children: ReactNode }) {
  const registry = useRef(new Map<number, LexicalEditor>());
  const [activeBlockIndex, setActive] = useState<number | null>(null);
  const countRef = useRef(blockCount);
  countRef.current = blockCount;

  const registerEditor = useCallback((i: number, ed: LexicalEditor) => { registry.current.set(i, ed); }, []);
  const unregisterEditor = useCallback((i: number, ed?: LexicalEditor) => {
    // A remounted editor may register under the index before the old one leaves.
    if (ed && registry.current.get(i) !== ed) return;
    registry.current.delete(i);
    setActive((a) => (a === i ? null : a));
  }, []);
  const focusBlock = useCallback((i: number, where: BlockEdge) => {
    const ed = registry.current.get(i);
    if (!ed) return false;
    setActive(i);
    focusEditorAt(ed, where);
    return true;
  }, []);
  const navigateToAdjacentBlock = useCallback(
    (i: number, dir: BlockDirection) => {
      const target = dir === "prev" ? i - 1 : i + 1;
      if (target < 0 || target >= countRef.current || !registry.current.has(target)) return false;
      return focusBlock(target, dir === "prev" ? "end" : "start");
    },
    [focusBlock],
  );
  const notifyFocus = useCallback((i: number) => setActive(i), []);
  const notifyBlur = useCallback((i: number) => setActive((a) => (a === i ? null : a)), []);

  const value = useMemo<BlockNavigation>(
    () => ({ registerEditor, unregisterEditor, focusBlock, navigateToAdjacentBlock, notifyFocus, notifyBlur, activeBlockIndex }),
    [registerEditor, unregisterEditor, focusBlock, navigateToAdjacentBlock, notifyFocus, notifyBlur, activeBlockIndex],
  );
  return <BlockNavigationContext.Provider value={value}>{children}</BlockNavigationContext.Provider>;
}

export function BlockNavigationRegistrar({ blockIndex }: { blockIndex: number }) {
  const [editor] = useLexicalComposerContext();
  const nav = useBlockNavigation();
  const register = nav?.registerEditor;
  const unregister = nav?.unregisterEditor;
  useEffect(() => {
    if (!register || !unregister) return;
    register(blockIndex, editor);
    return () => unregister(blockIndex, editor);
  }, [register, unregister, blockIndex, editor]);
  return null;
}

export function BlockEdgeKeysPlugin({ blockIndex }: { blockIndex: number }) {
  const [editor] = useLexicalComposerContext();
  const nav = useBlockNavigation();
  const navRef = useRef(nav);
  navRef.current = nav;
  useEffect(() => {
    // Command handlers run inside the editor's update, where its state can be read directly.
    const caret = () => $collapsedCaretOffset();
    const length = () => $getRoot().getTextContent().length;
    const stop = (e: KeyboardEvent | null) => { e?.preventDefault(); return true; };
    return mergeRegister(
      editor.registerCommand(KEY_ARROW_UP_COMMAND, (e) => {
        if (caret() !== 0) return false;
        const moved = navRef.current?.navigateToAdjacentBlock(blockIndex, "prev") ?? false;
        if (moved) e?.preventDefault();
        return moved;
      }, COMMAND_PRIORITY_HIGH),
      editor.registerCommand(KEY_ARROW_DOWN_COMMAND, (e) => {
        if (caret() !== length()) return false;
        const moved = navRef.current?.navigateToAdjacentBlock(blockIndex, "next") ?? false;
        if (moved) e?.preventDefault();
        return moved;
      }, COMMAND_PRIORITY_HIGH),
      editor.registerCommand(KEY_BACKSPACE_COMMAND, (e) => (caret() === 0 ? stop(e) : false), COMMAND_PRIORITY_HIGH),
      editor.registerCommand(KEY_DELETE_COMMAND, (e) => (caret() === length() ? stop(e) : false), COMMAND_PRIORITY_HIGH),
    );
  }, [editor, blockIndex]);
  return null;
}
