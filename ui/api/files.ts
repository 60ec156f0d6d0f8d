// Service functions of files and the system's dialogs: picking, reading, sizing, saving and opening.
import { invoke, invokeParsed } from "./bridge";
import { optionalText, text, textList } from "./schemas";

export const selectFiles = () => invokeParsed("select_files", {}, textList);
export const readTextFile = (filePath: string) => invokeParsed("read_text_file", { filePath }, text);
export const getFileSize = (filePath: string) => invoke<number>("get_file_size", { filePath });
export const openPathInDefaultApp = (path: string) => invoke<void>("open_path_in_default_app", { path });

export interface SaveTextOptions {
  openAfterSave?: boolean;
  openPromptMessage?: string | null;
}

export async function saveTextFileWithDialog(
  content: string,
  defaultFileName: string,
  fileExtension?: string | null,
  options?: SaveTextOptions,
): Promise<string | null> {
  const saved = await invokeParsed(
    "save_text_file_with_dialog",
    { content, defaultFileName, fileExtension: fileExtension ?? null },
    optionalText,
  );
  if (saved === null || saved === undefined) return null;
  if (options?.openAfterSave) {
    const custom = options.openPromptMessage?.trim();
    const question = custom ? custom : "File saved successfully.\n\nOpen it now?";
    if (window.confirm(question)) await openPathInDefaultApp(saved);
  }
  return saved;
}

export async function saveDocxFileWithDialog(content: string, defaultFileName: string): Promise<string | null> {
  return (await invokeParsed("save_docx_file_with_dialog", { content, defaultFileName }, optionalText)) ?? null;
}

/** Copies a file into the uploads folder; the answer is the copy's path. */
export const copyFileToUploads = (sourcePath: string) => invoke<string>("copy_file_to_uploads", { sourcePath });
