// The screens of the route table. Screens that other parts of the interface provide are plain frames
// here until those parts replace them.

function NotBuilt({ name, detail }: { name: string; detail?: string }) {
  return (
    <div className="rounded-lg border bg-card p-6 text-card-foreground" data-screen={name}>
      <h1 className="text-lg font-semibold">{name}</h1>
      <p className="mt-1 text-sm text-muted-foreground">This screen is not built yet.{detail ? ` ${detail}` : ""}</p>
    </div>
  );
}

export { TranscriptsList } from "../library/TranscriptsList";
export { TranscriptPage } from "../editor/page";
export { AudioPlayerPage } from "../audio/AudioPlayerPage";
export { RecipesPage } from "../pipeline/RecipesPage";
export const TranscriptSettingsPage = () => <NotBuilt name="Transcript settings" />;
export const UserSettingsPage = () => <NotBuilt name="User settings" />;
export const AccountPage = () => <NotBuilt name="Account" />;
export { DropZone } from "../library/DropZone";
