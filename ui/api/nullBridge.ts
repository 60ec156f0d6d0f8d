// Tests' stand-in for the native side: every command answers null unless a test says otherwise.
import { installFakeBridge } from "./bridge";

export function nullBridge(overrides: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const names = [
    "save_waveform_peaks", "get_waveform_peaks", "compute_and_save_waveform_peaks", "enqueue_waveform_peaks_for_transcript",
    "compute_waveform_peaks_for_channel", "compute_stitched_waveform_peaks_for_mix_chunks", "get_all_transcripts",
    "get_transcript_list",
    "get_transcript", "delete_transcript", "update_transcript_status", "update_transcript_error",
    "update_transcript_word_counts", "update_transcript_step_results", "update_transcript_usage_ledger",
    "update_transcript_audio_analysis", "update_transcript_channel_files", "update_transcript_channel_config",
    "update_transcript_channel_peaks", "compute_and_save_all_channel_peaks", "update_transcript_activity_analysis",
    "update_transcript_paragraphs", "update_transcript_case_metadata", "update_transcript_review_metadata",
    "update_transcript_file_url", "ffprobe_audio", "update_transcript_data", "save_setting", "get_setting",
    "get_user_settings", "update_user_settings", "select_files", "get_audio_chunks", "save_audio_chunks",
    "read_text_file", "save_text_file_with_dialog", "open_path_in_default_app", "save_docx_file_with_dialog",
    "read_zel_data_file", "probe_adjacent_zel_data", "process_audio_files", "ensure_trm_playback_assets",
    "export_transcript_to_zel_package", "open_transcript_from_zel_package", "take_pending_zel_open_paths",
    "run_replicate_llm", "export_channel_with_gain", "remix_with_channel_boosts", "get_file_size",
    "append_transcript_timing_event", "list_recipes", "list_saved_recipes", "get_saved_recipe", "save_saved_recipe",
    "delete_saved_recipe", "extract_audio_segment", "append_usage_trace_log",
  ];
  const table: Record<string, (a: Record<string, unknown>) => unknown> = {};
  for (const n of names) table[n] = () => null;
  return installFakeBridge({ ...table, ...overrides });
}
