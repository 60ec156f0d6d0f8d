// The screens of the route table, each from the part of the interface that provides it. The library
// is the first screen and comes with the frame; the others are fetched and evaluated when first
// opened, so the start does not compile the proofreader, its editor and the review tools.
import { lazy } from "react";

export { TranscriptsList } from "../library/TranscriptsList";
export { DropZone } from "../library/DropZone";

export const TranscriptPage = lazy(() => import("./proofreaderScreen").then((m) => ({ default: m.TranscriptPage })));
export const AudioPlayerPage = lazy(() =>
  import("../audio/AudioPlayerPage").then((m) => ({ default: m.AudioPlayerPage })),
);
export const RecipesPage = lazy(() => import("../pipeline/RecipesPage").then((m) => ({ default: m.RecipesPage })));
export const TranscriptSettingsPage = lazy(() =>
  import("../settings/TranscriptSettingsPage").then((m) => ({ default: m.TranscriptSettingsPage })),
);
export const UserSettingsPage = lazy(() =>
  import("../settings/UserSettingsPage").then((m) => ({ default: m.UserSettingsPage })),
);
export const AccountPage = lazy(() => import("../settings/AccountPage").then((m) => ({ default: m.AccountPage })));
