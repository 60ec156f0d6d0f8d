// The stores through which the proofreader and the cloud sync tell the page frame what to show.
import type { ReactNode } from "react";
import { createStore, useStore } from "../lib/store";

export interface ExportAction {
  id: string;
  label: string;
  onSelect: () => void;
}
export interface ExportGroup {
  id: string;
  label: string;
  children: ExportAction[];
}
export type ExportEntry = ExportAction | ExportGroup;

export const isExportGroup = (e: ExportEntry): e is ExportGroup =>
  Array.isArray((e as ExportGroup).children) && (e as ExportGroup).children.length > 0;

export interface ProofreaderHeader {
  title: string;
  duration: string;
  uploadedAt: string;
  status: string;
  exportMenuLabel: string;
  exportActions: ExportEntry[];
}

const headerDefaults = (): ProofreaderHeader => ({
  title: "Proofreader",
  duration: "--:--",
  uploadedAt: "Unknown",
  status: "Active",
  exportMenuLabel: "Export",
  exportActions: [],
});

export const ProofreaderHeaderStore = createStore<ProofreaderHeader>(headerDefaults());
export const setProofreaderHeader = (patch: Partial<ProofreaderHeader>) =>
  ProofreaderHeaderStore.set({ ...headerDefaults(), ...ProofreaderHeaderStore.get(), ...patch });
export const resetProofreaderHeader = () => ProofreaderHeaderStore.set(headerDefaults());
export const useProofreaderHeader = () => useStore(ProofreaderHeaderStore);

export interface ToolsPanel {
  available: boolean;
  open: boolean;
  tab: string;
  setOpen: (open: boolean) => void;
  setTab: (tab: string) => void;
  panel: ReactNode | null;
  filename: string | null;
}

const toolsDefaults = (): ToolsPanel => ({
  available: false,
  open: false,
  tab: "session",
  setOpen: () => {},
  setTab: () => {},
  panel: null,
  filename: null,
});

export const ToolsPanelStore = createStore<ToolsPanel>(toolsDefaults());
export const setToolsPanel = (value: ToolsPanel) => ToolsPanelStore.set(value);
export const resetToolsPanel = () => ToolsPanelStore.set(toolsDefaults());
export const useToolsPanel = () => useStore(ToolsPanelStore);

export interface SyncBilling {
  plan: string;
  fxUsdToAud: number | null;
  debitedAudCents: number;
  balanceAudCents: number | null;
  walletExhausted: boolean;
  freeCapReached: boolean;
  freeMinutesUsed: number | null;
}

export interface SyncSummary {
  at: string;
  accepted: Record<string, number>;
  errors: { path: string; message: string }[];
  skipped?: boolean;
  reason?: string;
  billing: SyncBilling | null;
}

export interface SyncStatus {
  syncing: boolean;
  label: string;
  lastSummary: SyncSummary | null;
}

export const SyncStatusStore = createStore<SyncStatus>({ syncing: false, label: "", lastSummary: null });
export const setSyncStatus = (patch: Partial<SyncStatus>) => SyncStatusStore.set({ ...SyncStatusStore.get(), ...patch });
export const useSyncStatus = () => useStore(SyncStatusStore);

export const SyncSummaryDialogStore = createStore<boolean>(false);
export function openSyncSummary(): void {
  if (!SyncSummaryDialogStore.get()) SyncSummaryDialogStore.set(true);
}
export function closeSyncSummary(): void {
  if (SyncSummaryDialogStore.get()) SyncSummaryDialogStore.set(false);
}
export const useSyncSummaryOpen = () => useStore(SyncSummaryDialogStore);

/** "/transcripts/<one segment>": the proofreader's own layout. */
export function isProofreaderPath(path: string): boolean {
  return /^\/transcripts\/[^/]+$/.test(path);
}
