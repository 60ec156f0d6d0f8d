import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, resetBridge } from "../api/bridge";
import { getAdminMode, loadAdminMode, resetAdminMode, setAdminAllowed, setAdminModeEnabled, subscribeAdminMode } from "./adminMode";

afterEach(() => {
  resetAdminMode();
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
    expect(getAdminMode()).toStrictEqual({ allowed, enabled });
  });

  it("only an allowed account can turn it on; losing the permission turns it off", async () => {
    const settings = stored(null);
    const seen: boolean[] = [];
    const stop = subscribeAdminMode(() => seen.push(getAdminMode().enabled));
    await setAdminModeEnabled(true);
    expect(settings.get("quarn.adminModeEnabled")).toBe("0");
    setAdminAllowed(true);
    await setAdminModeEnabled(true);
    expect(settings.get("quarn.adminModeEnabled")).toBe("1");
    setAdminAllowed("yes");
    expect(getAdminMode()).toStrictEqual({ allowed: false, enabled: false });
    stop();
    setAdminAllowed(true);
    expect(seen).toStrictEqual([false, false, true, false]);
  });

  it("a failed read or save changes nothing else", async () => {
    installFakeBridge({ get_setting: () => { throw new Error("locked"); }, save_setting: () => { throw new Error("locked"); } });
    setAdminAllowed(true);
    await setAdminModeEnabled(true);
    await loadAdminMode();
    expect(getAdminMode()).toStrictEqual({ allowed: true, enabled: true });
  });
});
