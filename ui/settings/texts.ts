// The settings, sync and account texts that carry typographic characters, exactly as shown.
export const SYNC_HANDSHAKE_LINE = "starting cloud sync handshake (GET …/api/v1/sync/manifest)";
export const SYNC_STEP_SEPARATOR = " — ";

export const SUMMARIES_HINT = "Coming soon — generate glossary-oriented summaries";
export const GUESS_NAMES_HINT = "Coming soon — infer speaker labels from context";
export const TRANSCRIPT_SETTINGS_LINK = "Settings → Transcripts";

export const CHECKING_CONNECTION = "Checking connection…";
export const WAITING_FOR_APPROVAL = "Waiting for approval…";
export const OPEN_ARROW = "→";
