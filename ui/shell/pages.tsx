// The screens of the route table. Screens that other parts of the interface provide are plain frames
// here until those parts replace them; DropZone passes its routes through until intake provides it.
import type { ReactNode } from "react";
import { useParams } from "react-router";

function NotBuilt({ name, detail }: { name: string; detail?: string }) {
  return (
    <div className="rounded-lg border bg-card p-6 text-card-foreground" data-screen={name}>
      <h1 className="text-lg font-semibold">{name}</h1>
      <p className="mt-1 text-sm text-muted-foreground">This screen is not built yet.{detail ? ` ${detail}` : ""}</p>
    </div>
  );
}

export const TranscriptsList = () => <NotBuilt name="Transcripts" />;
export { TranscriptPage } from "../editor/page";
// The proofreader tools add their panels to the page when loaded.
import "../editor/tools/register";
// The review tools add theirs.
import "../review/pageMount";
export function AudioPlayerPage() {
  const { id } = useParams();
  return <NotBuilt name="Audio player" detail={`Transcript ${id ?? ""}`} />;
}
export { RecipesPage } from "../pipeline/RecipesPage";
export const TranscriptSettingsPage = () => <NotBuilt name="Transcript settings" />;
export const UserSettingsPage = () => <NotBuilt name="User settings" />;
export const AccountPage = () => <NotBuilt name="Account" />;

export function DropZone({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
