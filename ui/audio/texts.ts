// The audio screens' own texts that carry special characters, exactly as the program shows them.
export const TRM_TO_DECODABLE_CHANNEL = "[zel:fe] getPlayableAudioUrl main: TRM → first browser-decodable channel file";
export const TRM_NO_DECODABLE_CHANNEL =
  "[zel:fe] getPlayableAudioUrl main: TRM but no mp3/wav/m4a channelPaths yet — HTML audio may fail until split completes";
export const LOADING_AUDIO = "Loading audio…";
export const LOADING_WAVEFORM = "Loading waveform…";
export const ELLIPSIS = "…";
export const TIMES = "×";
export const RETURN_ARROW = "↩";
export const RIGHT_ARROW = "→";
export const MIDDLE_DOT = "·";
export const TRAIL_TOOLTIP = "Green “heard” trail while listening (⌘P / Ctrl+P)";
export const DIAGNOSTIC_FLAT_NOTE =
  "Some channels have a near-flat peak envelope while others have energy — worth checking whether silent tracks are muted files, wrong path, or decode index mismatch.";
