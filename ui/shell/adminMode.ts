// The admin-mode switch: whether the linked account may use the platform-admin tools (allowed) and
// whether the user turned them on (enabled). The choice persists in the key-value settings.
import { getSetting, saveSetting } from "../api/settings";
import { createStore, useStore } from "../lib/store";

export interface AdminMode {
  allowed: boolean;
  enabled: boolean;
}

const ADMIN_MODE_KEY = "quarn.adminModeEnabled";

export const AdminModeStore = createStore<AdminMode>({ allowed: false, enabled: false });

export const useAdminMode = (): AdminMode => useStore(AdminModeStore);

/** Honours the stored choice only once the account is known to be allowed (see setAdminAllowed). */
export async function loadAdminMode(): Promise<void> {
  let stored: string | null;
  try {
    stored = await getSetting(ADMIN_MODE_KEY);
  } catch {
    return;
  }
  const { allowed } = AdminModeStore.get();
  AdminModeStore.set({ allowed, enabled: allowed && (stored === "1" || stored === "true") });
}

export function setAdminAllowed(flag: unknown): void {
  const allowed = flag === true;
  AdminModeStore.set({ allowed, enabled: allowed && AdminModeStore.get().enabled });
}

export async function setAdminModeEnabled(flag: unknown): Promise<void> {
  const enabled = flag === true && AdminModeStore.get().allowed;
  AdminModeStore.set({ allowed: AdminModeStore.get().allowed, enabled });
  try {
    await saveSetting(ADMIN_MODE_KEY, enabled ? "1" : "0");
  } catch {
    // The switch still holds for this session.
  }
}
