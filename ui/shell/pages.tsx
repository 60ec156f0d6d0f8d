// The screens of the route table, each from the part of the interface that provides it.
export { TranscriptsList } from "../library/TranscriptsList";
export { TranscriptPage } from "../editor/page";
// The proofreader tools add their panels to the page when loaded.
import "../editor/tools/register";
// The review tools add theirs.
import "../review/pageMount";
export { AudioPlayerPage } from "../audio/AudioPlayerPage";
export { RecipesPage } from "../pipeline/RecipesPage";
export { TranscriptSettingsPage } from "../settings/TranscriptSettingsPage";
export { UserSettingsPage } from "../settings/UserSettingsPage";
export { AccountPage } from "../settings/AccountPage";
export { DropZone } from "../library/DropZone";
