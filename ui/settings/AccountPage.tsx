// "/settings/account": whether this device is linked to the companion service, linking it, its status.
import { useEffect, useState, useSyncExternalStore } from "react";
import { copyTextToClipboard } from "../lib/clipboard";
import { AccountController, type AccountViewState } from "./account";
import { SettingsLayout } from "./SettingsLayout";
import { CHECKING_CONNECTION, OPEN_ARROW, WAITING_FOR_APPROVAL } from "./texts";

type BadgeColour = "green" | "amber" | "red" | "slate";

const BADGE_CLASSES: Record<BadgeColour, string> = {
  green: "border-emerald-500/40 bg-emerald-500/15 text-emerald-300",
  amber: "border-amber-500/40 bg-amber-500/15 text-amber-300",
  red: "border-red-500/40 bg-red-500/15 text-red-300",
  slate: "border-slate-500/40 bg-slate-500/15 text-slate-300",
};

export function StatusBadge({ colour, children }: { colour: string; children: string }) {
  const c: BadgeColour = colour in BADGE_CLASSES ? (colour as BadgeColour) : "slate";
  return (
    <span data-badge={c} className={`inline-flex items-center gap-1.5 rounded-full border px-2.5 py-0.5 text-xs font-medium ${BADGE_CLASSES[c]}`}>
      {c === "amber" && <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-amber-400" aria-hidden="true" />}
      {children}
    </span>
  );
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

/** Local hours and minutes of the code's expiry, or the text as sent when it is no time. */
export function expiryClock(expiresAt: string): string {
  const t = /^\d{4}-\d{2}-\d{2}T/.test(expiresAt) ? new Date(expiresAt) : null;
  if (!t || Number.isNaN(t.getTime())) return expiresAt;
  return t.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
}

const Spinner = () => <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-white/30 border-t-white" aria-hidden="true" />;

function ExternalLink({ href, children }: { href: string; children: React.ReactNode }) {
  // Other origins leave through the system browser; the window keeps the program's page.
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" className="underline">
      {children}
    </a>
  );
}

function CodeButton({ code }: { code: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button
      type="button"
      title="Click to copy"
      className="my-2 rounded border px-4 py-2 font-mono text-2xl tracking-widest"
      onClick={() =>
        copyTextToClipboard(code).then(
          () => setCopied(true),
          (e: unknown) => console.warn("[zel:account] copy failed:", e),
        )
      }
    >
      {code}
      <span className="ml-3 text-xs font-sans tracking-normal text-white/60">{copied ? "Copied!" : "Copy"}</span>
    </button>
  );
}

function Heading({ title, colour, badge }: { title: string; colour: BadgeColour; badge: string }) {
  return (
    <div className="flex items-center gap-3">
      <h2 className="text-lg font-semibold">{title}</h2>
      <StatusBadge colour={colour}>{badge}</StatusBadge>
    </div>
  );
}

function View({ state, ctl }: { state: AccountViewState; ctl: AccountController }) {
  const base = ctl.baseUrl;
  const host = hostOf(base);
  switch (state.kind) {
    case "checking":
      return (
        <p className="flex items-center gap-2 text-sm">
          <Spinner /> {CHECKING_CONNECTION}
        </p>
      );
    case "disconnected":
      return (
        <div className="space-y-3">
          <Heading title="Not connected to Quarn" colour="slate" badge="Offline" />
          <p className="text-sm">
            Link this device to sync projects and transcripts with <ExternalLink href={base}>{host}</ExternalLink>.
          </p>
          <button type="button" className="rounded bg-blue-600 px-4 py-2 text-sm font-semibold text-white" onClick={() => void ctl.connect()}>
            Connect Account
          </button>
        </div>
      );
    case "linking":
      return (
        <div className="space-y-3">
          <Heading title="Approve in your browser" colour="amber" badge="Waiting" />
          <p className="text-sm">
            Your browser has been opened to {host}. Sign in if needed, then click <strong>Approve</strong> on the Devices page. This window
            will update automatically.
          </p>
          <details className="text-sm">
            <summary className="cursor-pointer">Browser didn't open? Enter this code manually</summary>
            <CodeButton code={state.code} />
            <p>
              Go to <ExternalLink href={`${base}/settings/devices`}>{`${host}/settings/devices`}</ExternalLink> and enter the code above. Expires{" "}
              {expiryClock(state.expiresAt)}.
            </p>
          </details>
          <p className="flex items-center gap-2 text-sm">
            <Spinner /> {WAITING_FOR_APPROVAL}
          </p>
          <button type="button" className="text-sm underline" onClick={() => ctl.cancel()}>
            Cancel
          </button>
        </div>
      );
    case "connected": {
      const s = state.status;
      const org = s && typeof s.org === "object" && s.org !== null && "name" in s.org ? String((s.org as { name: unknown }).name) : null;
      return (
        <div className="space-y-3">
          <Heading title="Connected to Quarn" colour="green" badge="Connected" />
          <p className="text-sm">This device is linked to your {host} account.</p>
          {s && (
            <dl className="grid max-w-xs grid-cols-2 gap-1 rounded border p-3 text-sm" aria-label="Account status">
              {"memberCount" in s && (
                <>
                  <dt>Team members</dt>
                  <dd>{String(s.memberCount)}</dd>
                </>
              )}
              {org !== null && (
                <>
                  <dt>Org</dt>
                  <dd>{org}</dd>
                </>
              )}
            </dl>
          )}
          <p className="text-sm">
            <ExternalLink href={base}>
              Open {host} {OPEN_ARROW}
            </ExternalLink>
          </p>
          <button type="button" className="text-sm text-red-400 underline" onClick={() => void ctl.disconnect()}>
            Disconnect this device
          </button>
        </div>
      );
    }
    case "error":
      return (
        <div className="space-y-3" role="alert">
          <h2 className="text-lg font-semibold">Something went wrong</h2>
          <p className="text-sm">{state.message}</p>
          <button type="button" className="text-sm underline" onClick={() => ctl.tryAgain()}>
            Try again
          </button>
        </div>
      );
  }
}

const idle = new AccountController();

export function AccountPage() {
  const [ctl, setCtl] = useState<AccountController>(idle);
  useEffect(() => {
    const c = new AccountController();
    setCtl(c);
    void c.open();
    return () => c.dispose();
  }, []);
  const state = useSyncExternalStore(
    (l) => ctl.subscribe(l),
    () => ctl.view,
  );
  const host = hostOf(ctl.baseUrl);
  return (
    <SettingsLayout title="Account" screen="Account" subtitle={`Connect this desktop app to your production ${host} account to sync transcripts.`}>
      <section className="rounded-lg border bg-card p-5 text-card-foreground" data-account-state={state.kind}>
        <View state={state} ctl={ctl} />
      </section>
    </SettingsLayout>
  );
}
