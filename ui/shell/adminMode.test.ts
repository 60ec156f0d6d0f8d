import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, resetBridge } from "../api/bridge";
import { AdminModeStore, loadAdminMode, setAdminAllowed, setAdminModeEnabled } from "./adminMode";

afterEach(() => {
  AdminModeStore.set({ allowed: false, enabled: false });
  resetBridge();
});

function stored(initial: string | null) {
  const settings = new Map<string, string>();
  if (initial !== null) settings.set("quarn.adminModeEnabled", initial);
  installFakeBridge({
    get_setting: (a) => settings.get(a.key as string) ?? null,
    save_setting: (a) => void settings.set(a.key as string, a.value as string),
  });
  return settings;
}

describe("admin mode", () => {
  it.each([
    ["1", true, true],
    ["true", true, true],
    ["0", true, false],
    [null, true, false],
    ["1", false, false],
  ])("stored %s with allowed %s loads as enabled %s", async (value, allowed, enabled) => {
    stored(value);
    setAdminAllowed(allowed);
    await loadAdminMode();
    expect(AdminModeStore.get()).toStrictEqual({ allowed, enabled });
  });

  it("only an allowed account can turn it on; losing the permission turns it off", async () => {
    const settings = stored(null);
    const seen: boolean[] = [];
    const stop = AdminModeStore.subscribe(() => seen.push(AdminModeStore.get().enabled));
    await setAdminModeEnabled(true);
    expect(settings.get("quarn.adminModeEnabled")).toBe("0");
    setAdminAllowed(true);
    await setAdminModeEnabled(true);
    expect(settings.get("quarn.adminModeEnabled")).toBe("1");
    setAdminAllowed("yes");
    expect(AdminModeStore.get()).toStrictEqual({ allowed: false, enabled: false });
    stop();
    setAdminAllowed(true);
    expect(seen).toStrictEqual([false, false, true, false]);
  });

  it("a failed read or save changes nothing else", async () => {
    installFakeBridge({ get_setting: () => { throw new Error("locked"); }, save_setting: () => { throw new Error("locked"); } });
    setAdminAllowed(true);
    await setAdminModeEnabled(true);
    await loadAdminMode();
    expect(AdminModeStore.get()).toStrictEqual({ allowed: true, enabled: true });
  });
});
