// The shell's one toast: a short message at the bottom of the window; a new one replaces the last.
import { createStore } from "../lib/store";

export interface Toast {
  kind: "warning" | "info";
  text: string;
}

const TOAST_MS = 3500;
export const ToastStore = createStore<Toast | null>(null);
let timer: ReturnType<typeof setTimeout> | null = null;

export function showToast(toast: Toast): void {
  if (timer) clearTimeout(timer);
  ToastStore.set(toast);
  timer = setTimeout(() => {
    timer = null;
    ToastStore.set(null);
  }, TOAST_MS);
}

export function clearToast(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  ToastStore.set(null);
}
