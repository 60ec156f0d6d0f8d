// Service functions of the stored settings: single keys and the user's settings record.
import { invoke, invokeParsed } from "./bridge";
import { optionalText } from "./schemas";

export const saveSetting = (key: string, value: string) => invoke<void>("save_setting", { key, value });
export const getSetting = async (key: string) => (await invokeParsed("get_setting", { key }, optionalText)) ?? null;
export const getUserSettings = <T = Record<string, unknown>>() => invoke<T>("get_user_settings");
export const updateUserSettings = (settings: unknown) => invoke<void>("update_user_settings", { settings });
export const clearLocalDatabase = () => invoke<void>("clear_local_database");
