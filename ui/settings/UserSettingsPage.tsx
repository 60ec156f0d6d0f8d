// "/settings/user": e-mail, the two cloud service tokens, the debug and admin switches, clearing the
// local database and the About dialog.
import { useEffect, useState } from "react";
import { Link } from "react-router";
import { getQuarnStatus, hasQuarnApiKey } from "../api/companion";
import { clearLocalDatabase, getUserSettings } from "../api/settings";
import { APP_VERSION } from "../shell/constants";
import { AboutDialog } from "./AboutDialog";
import { loadAdminMode, setAdminAllowed, setAdminModeEnabled, useAdminMode } from "../shell/adminMode";
import { ReadFailure, SaveButton, Section, SettingsLayout, Switch } from "./SettingsLayout";
import { userFormOf, type StoredSettings, type UserForm } from "./settingsForm";
import { TRANSCRIPT_SETTINGS_LINK } from "./texts";
import { useStoredRead } from "./useStoredRead";

export const CLEAR_DB_CONFIRM =
  "This will permanently delete all local database data (including transcripts and settings). This cannot be undone.\n\nContinue?";
const EXAMPLE_EMAIL = "you@example.com";

const fieldClass = "w-full rounded border bg-transparent px-3 py-2 text-sm";

/** Reads the stored admin choice, then whether this account may have it at all. */
async function refreshAdmin(): Promise<void> {
  await loadAdminMode();
  try {
    if (await hasQuarnApiKey()) {
      const status = await getQuarnStatus();
      setAdminAllowed((status as { isPlatformSuperAdmin?: unknown } | null)?.isPlatformSuperAdmin === true);
    } else {
      setAdminAllowed(false);
    }
  } catch {
    // Whether the account is an administrator stays as the frame last found it.
  }
}

export function UserSettingsPage() {
  const [read, retry] = useStoredRead(() => getUserSettings<StoredSettings | null>());
  const [form, setForm] = useState<UserForm>(() => userFormOf(null));
  const [clearing, setClearing] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const admin = useAdminMode();

  useEffect(() => {
    if (read.kind === "ready") setForm(userFormOf(read.value));
  }, [read]);
  useEffect(() => {
    void refreshAdmin();
  }, []);

  const set = <K extends keyof UserForm>(key: K, value: UserForm[K]) => setForm((f) => ({ ...f, [key]: value }));


  const clear = async () => {
    if (!window.confirm(CLEAR_DB_CONFIRM)) return;
    setClearing(true);
    try {
      await clearLocalDatabase();
      window.alert("Local database cleared successfully.");
    } catch (e) {
      console.error("[zel:settings] clearing the local database failed:", e);
      window.alert("Failed to clear local database. See console for details.");
    } finally {
      setClearing(false);
    }
  };

  return (
    <SettingsLayout title="User Settings" screen="User settings" subtitle="Manage your personal preferences and API credentials">
      {read.kind === "failed" && <ReadFailure message={read.message} onRetry={retry} />}
      <Section title="Account">
        <label className="block text-sm">
          <span className="mb-1 block font-medium">Email</span>
          <input type="email" className={fieldClass} placeholder={EXAMPLE_EMAIL} value={form.email} onChange={(e) => set("email", e.target.value)} />
        </label>
      </Section>
      <Section title="API Tokens">
        <label className="block text-sm">
          <span className="mb-1 block font-medium">Replicate API Token</span>
          <input type="password" autoComplete="off" className={fieldClass} placeholder="r8_..." value={form.replicateToken} onChange={(e) => set("replicateToken", e.target.value)} />
        </label>
        <p className="-mt-2 text-xs text-muted-foreground">Used for audio transcription services</p>
        <label className="block text-sm">
          <span className="mb-1 block font-medium">HuggingFace API Token</span>
          <input type="password" autoComplete="off" className={fieldClass} placeholder="hf_..." value={form.hfToken} onChange={(e) => set("hfToken", e.target.value)} />
        </label>
        <p className="-mt-2 text-xs text-muted-foreground">Used for model access and inference</p>
      </Section>
      <Section title="Preferences">
        <Switch label="Enable Debug Console" hint="Show detailed logging and debugging information" checked={form.debugConsole} onChange={(v) => set("debugConsole", v)} />
        {admin.allowed && (
          <Switch
            label="Enable Admin Mode"
            hint="Shows platform-admin-only desktop tools (debug + waveform telemetry). Requires a platform admin account."
            checked={admin.enabled}
            onChange={(v) => void setAdminModeEnabled(v)}
          />
        )}
        <p className="text-sm text-muted-foreground">
          Export templates and default processing recipe are in{" "}
          <Link to="/settings/transcripts" className="underline">
            {TRANSCRIPT_SETTINGS_LINK}
          </Link>
          .
        </p>
      </Section>
      <SaveButton label="Save Settings" enabled={read.kind === "ready"} patch={() => form} savedText="Settings saved" />
      <Section title="Danger Zone">
        <p className="text-sm text-muted-foreground">Clear all local app data stored in the SQLite database.</p>
        <button type="button" className="rounded bg-red-700 px-4 py-2 text-sm font-semibold text-white disabled:opacity-50" disabled={clearing} onClick={clear}>
          {clearing ? "Clearing..." : "Clear DB"}
        </button>
      </Section>
      <footer className="flex items-center gap-3 text-xs text-muted-foreground">
        <span>Zel II desktop v{APP_VERSION}</span>
        <button type="button" className="underline" onClick={() => setAboutOpen(true)}>
          About Zel II
        </button>
      </footer>
      <AboutDialog isOpen={aboutOpen} onClose={() => setAboutOpen(false)} />
    </SettingsLayout>
  );
}
