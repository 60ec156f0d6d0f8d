import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, resetBridge, type FakeHandler } from "../api/bridge";
import { AdminModeStore } from "../shell/adminMode";
import { segmentSecondsOf } from "./settingsForm";
import { TranscriptSettingsPage } from "./TranscriptSettingsPage";
import { CLEAR_DB_CONFIRM, UserSettingsPage } from "./UserSettingsPage";

afterEach(() => {
  resetBridge();
  AdminModeStore.set({ allowed: false, enabled: false });
});

const STORED = {
  email: "ann@court.example",
  replicateToken: "r8_abc",
  hfToken: "hf_def",
  defaultPromptId: "p1",
  debugConsole: true,
  exportTemplate: "{text}",
  exportTemplateWord: null,
  exportBlankLineBetweenParagraphs: false,
  splitTrmChannels: true,
  enableChunking: null,
  prioritizeFirst20m: false,
  segmentSeconds: 900,
  defaultRecipeId: "saved:r2",
  enableSummariesGlossary: false,
  guessSpeakerNames: false,
  regexRecipesJson: "[1]",
};

// The settings row as the native side keeps it, replaced whole on every update.
function nativeSide(extra: Record<string, FakeHandler> = {}) {
  let row: Record<string, unknown> = { ...STORED };
  const fake = installFakeBridge({
    get_user_settings: () => row,
    update_user_settings: (a) => void (row = a.settings as Record<string, unknown>),
    list_saved_recipes: () => [{ id: "r1", name: "Quick" }, { id: "r2", name: "Careful" }],
    quarn_get_api_key: () => null,
    get_setting: () => null,
    save_setting: () => null,
    clear_local_database: () => null,
    ...extra,
  });
  return { fake, row: () => row, setRow: (r: Record<string, unknown>) => void (row = r) };
}

const renderPage = (page: React.ReactNode) => render(<MemoryRouter>{page}</MemoryRouter>);

describe("TranscriptSettingsPage", { timeout: 20000 }, () => {
  it("fills the form, lists saved recipes as custom, and saves only its own fields over a fresh read", async () => {
    const side = nativeSide();
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    renderPage(<TranscriptSettingsPage />);
    const select = (await screen.findByRole("combobox", { name: "Recipe" })) as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe("saved:r2"));
    expect([...select.options].map((o) => o.textContent)).toStrictEqual([
      "Standard transcription", "Default transcription", "Full context transcription", "Quick (custom)", "Careful (custom)",
    ]);
    expect(screen.getByLabelText(/Enable chunking/)).toBeChecked();
    expect(screen.getByLabelText(/Prioritize first 20 minutes/)).not.toBeChecked();
    expect(screen.getByLabelText("Word document template")).toHaveValue("{speakerName}: {text}");

    fireEvent.change(select, { target: { value: "full-context-transcription" } });
    fireEvent.click(screen.getByLabelText(/Blank line between speaker blocks/));
    // The user page saved meanwhile: its fields must survive this page's save.
    side.setRow({ ...side.row(), email: "new@court.example", replicateToken: "r8_new" });
    fireEvent.click(screen.getByText("Save settings"));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Transcript settings saved"));
    expect(side.row()).toStrictEqual({
      ...STORED,
      email: "new@court.example",
      replicateToken: "r8_new",
      defaultRecipeId: "full-context-transcription",
      exportBlankLineBetweenParagraphs: true,
      exportTemplateWord: "{speakerName}: {text}",
      enableChunking: true,
    });
  });

  it("the segment length keeps what is typed, stores the clamped number, and shows it on blur", async () => {
    const side = nativeSide();
    vi.spyOn(window, "alert").mockImplementation(() => {});
    renderPage(<TranscriptSettingsPage />);
    const input = (await screen.findByLabelText("Segment length (seconds)")) as HTMLInputElement;
    await waitFor(() => expect(input.value).toBe("900"));
    for (const typed of ["3", "30", "300"]) fireEvent.change(input, { target: { value: typed } });
    expect(input.value).toBe("300");
    fireEvent.change(input, { target: { value: "30" } });
    fireEvent.blur(input);
    expect(input.value).toBe("60");
    fireEvent.change(input, { target: { value: "" } });
    fireEvent.blur(input);
    expect(input.value).toBe("600");
    fireEvent.change(input, { target: { value: "1200" } });
    fireEvent.click(screen.getByText("Save settings"));
    await waitFor(() => expect(side.row().segmentSeconds).toBe(1200));
  });

  it.each([
    ["30", 60], ["", 600], ["0", 600], ["abc", 600], ["-5", 60], ["90.6", 91], ["99999", 3600], ["1e400", 600],
  ])("typed %j stores %d", (typed, want) => expect(segmentSecondsOf(typed)).toBe(want));

  it("a failed first read shows the failure and cannot save until a read succeeds", async () => {
    let fail = true;
    const side = nativeSide({
      get_user_settings: () => {
        if (fail) throw new Error("database is locked");
        return side.row();
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderPage(<TranscriptSettingsPage />);
    expect(await screen.findByRole("alert")).toHaveTextContent("database is locked");
    expect(screen.getByText("Save settings")).toBeDisabled();
    fail = false;
    fireEvent.click(screen.getByText("Try again"));
    await waitFor(() => expect(screen.getByText("Save settings")).toBeEnabled());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(side.fake.callsOf("update_user_settings")).toHaveLength(0);
  });

  it("a failed save alerts and logs", async () => {
    nativeSide({ update_user_settings: () => { throw new Error("disk full"); } });
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderPage(<TranscriptSettingsPage />);
    await waitFor(() => expect(screen.getByText("Save settings")).toBeEnabled());
    fireEvent.click(screen.getByText("Save settings"));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Save failed, see console"));
    expect(error).toHaveBeenCalled();
  });
});

describe("UserSettingsPage", { timeout: 20000 }, () => {
  it("saves its four fields and leaves the transcript page's fields alone", async () => {
    const side = nativeSide();
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    renderPage(<UserSettingsPage />);
    const email = await screen.findByLabelText("Email");
    await waitFor(() => expect(email).toHaveValue("ann@court.example"));
    expect(screen.getByLabelText("Replicate API Token")).toHaveAttribute("type", "password");
    fireEvent.change(screen.getByLabelText("HuggingFace API Token"), { target: { value: "hf_new" } });
    fireEvent.click(screen.getByLabelText(/Enable Debug Console/));
    side.setRow({ ...side.row(), segmentSeconds: 120, defaultRecipeId: "default-transcription" });
    fireEvent.click(screen.getByText("Save Settings"));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Settings saved"));
    expect(side.row()).toStrictEqual({ ...STORED, segmentSeconds: 120, defaultRecipeId: "default-transcription", hfToken: "hf_new", debugConsole: false });
  });

  it("a failed first read never lets empty tokens overwrite the stored ones", async () => {
    const side = nativeSide({ get_user_settings: () => { throw new Error("locked"); } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderPage(<UserSettingsPage />);
    expect(await screen.findByRole("alert")).toHaveTextContent("locked");
    expect(screen.getByText("Save Settings")).toBeDisabled();
    expect(side.fake.callsOf("update_user_settings")).toHaveLength(0);
  });

  it("Clear DB asks first; cancelling calls nothing, confirming clears with the button busy", async () => {
    let finish!: () => void;
    const side = nativeSide({ clear_local_database: () => new Promise<void>((r) => (finish = r)) });
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    renderPage(<UserSettingsPage />);
    fireEvent.click(await screen.findByText("Clear DB"));
    expect(confirm).toHaveBeenCalledWith(CLEAR_DB_CONFIRM);
    expect(side.fake.callsOf("clear_local_database")).toHaveLength(0);
    fireEvent.click(screen.getByText("Clear DB"));
    expect(await screen.findByText("Clearing...")).toBeDisabled();
    await act(async () => finish());
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Local database cleared successfully."));
    expect(screen.getByText("Clear DB")).toBeEnabled();
  });

  it("a failing clear alerts and logs", async () => {
    nativeSide({ clear_local_database: () => { throw new Error("busy"); } });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderPage(<UserSettingsPage />);
    fireEvent.click(await screen.findByText("Clear DB"));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Failed to clear local database. See console for details."));
  });

  it.each<[string, Record<string, FakeHandler>, boolean]>([
    ["no key", { quarn_get_api_key: () => null }, false],
    ["not an administrator", { quarn_get_api_key: () => "k", quarn_get_status: () => ({ isPlatformSuperAdmin: "true" }) }, false],
    ["an administrator", { quarn_get_api_key: () => "k", quarn_get_status: () => ({ isPlatformSuperAdmin: true }) }, true],
  ])("the admin switch with %s", async (_what, handlers, shown) => {
    const saved = new Map<string, string>([["quarn.adminModeEnabled", "1"]]);
    nativeSide({
      ...handlers,
      get_setting: (a) => saved.get(a.key as string) ?? null,
      save_setting: (a) => void saved.set(a.key as string, a.value as string),
    });
    renderPage(<UserSettingsPage />);
    await waitFor(() => expect(screen.getByLabelText("Email")).toHaveValue("ann@court.example"));
    if (!shown) {
      await act(async () => {});
      expect(screen.queryByText("Enable Admin Mode")).toBeNull();
      return;
    }
    const box = await screen.findByLabelText(/Enable Admin Mode/);
    // Loaded before the account was recognised, the stored choice is not honoured on this opening.
    expect(box).not.toBeChecked();
    fireEvent.click(box);
    await waitFor(() => expect(box).toBeChecked());
    fireEvent.click(box);
    await waitFor(() => expect(saved.get("quarn.adminModeEnabled")).toBe("0"));
    expect(box).not.toBeChecked();
  });

  it("the About dialog opens from the footer and closes by its button, its cross and the backdrop", async () => {
    nativeSide();
    renderPage(<UserSettingsPage />);
    expect(await screen.findByText("Zel II desktop v2.2.0")).toBeInTheDocument();
    for (const close of [() => screen.getByText("Close"), () => screen.getByLabelText("Close"), () => screen.getByTestId("about-backdrop")]) {
      fireEvent.click(screen.getByText("About Zel II"));
      expect(screen.getByRole("dialog", { name: "About" })).toHaveTextContent("Version 2.2.0");
      fireEvent.click(close());
      expect(screen.queryByRole("dialog")).toBeNull();
    }
  });
});
