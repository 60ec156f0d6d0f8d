// The settings frame: side navigation of the three settings pages and the page's title column.
import { useState, type ReactNode } from "react";
import { NavLink } from "react-router";
import { saveSettingsPatch } from "./settingsForm";

const ENTRIES = [
  { label: "User", to: "/settings/user" },
  { label: "Transcripts", to: "/settings/transcripts" },
  { label: "Account", to: "/settings/account" },
];

export function SettingsLayout({
  title,
  subtitle,
  screen,
  children,
}: {
  title: string;
  subtitle?: ReactNode;
  /** The screen's name for the route table's tests and tools. */
  screen?: string;
  children?: ReactNode;
}) {
  return (
    <div className="flex gap-8" data-settings-frame data-screen={screen}>
      <nav aria-label="Settings" className="w-48 shrink-0">
        <p className="mb-2 text-xs font-semibold uppercase tracking-wide text-muted-foreground">Settings</p>
        <ul className="space-y-1">
          {ENTRIES.map((e) => (
            <li key={e.to}>
              <NavLink
                to={e.to}
                end
                className={({ isActive }) =>
                  `block rounded px-3 py-1.5 text-sm ${isActive ? "bg-white/10 font-semibold text-white" : "text-white/70 hover:text-white"}`
                }
              >
                {e.label}
              </NavLink>
            </li>
          ))}
        </ul>
      </nav>
      <div className="min-w-0 flex-1">
        <h1 className="text-2xl font-semibold">{title}</h1>
        {subtitle && <p className="mt-1 text-sm text-muted-foreground">{subtitle}</p>}
        <div className="mt-6 space-y-6">{children}</div>
      </div>
    </div>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="rounded-lg border bg-card p-5 text-card-foreground" aria-label={title}>
      <h2 className="mb-3 text-base font-semibold">{title}</h2>
      <div className="space-y-3">{children}</div>
    </section>
  );
}

export function Switch({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="flex items-start gap-3">
      <input type="checkbox" className="mt-1" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>
        <span className="block text-sm font-medium">{label}</span>
        {hint && <span className="block text-xs text-muted-foreground">{hint}</span>}
      </span>
    </label>
  );
}

/** The failure of a page's first read: until a read succeeds the page has nothing it may save. */
export function ReadFailure({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div role="alert" className="rounded border border-red-500 px-3 py-2 text-sm text-red-500">
      <p>Could not read the stored settings: {message}</p>
      <button type="button" className="mt-2 underline" onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}

/** A page's one save: its own fields over a fresh read of the stored record. */
export function SaveButton({ label, enabled, patch, savedText }: { label: string; enabled: boolean; patch: () => object; savedText: string }) {
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    try {
      await saveSettingsPatch(patch());
      window.alert(savedText);
    } catch (e) {
      console.error("[zel:settings] save failed:", e);
      window.alert("Save failed, see console");
    } finally {
      setSaving(false);
    }
  };
  return (
    <button
      type="button"
      className="rounded bg-blue-600 px-4 py-2 text-sm font-semibold text-white disabled:opacity-50"
      disabled={!enabled || saving}
      onClick={save}
    >
      {label}
    </button>
  );
}
