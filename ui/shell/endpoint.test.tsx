import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ApiEndpointBadge } from "./ApiEndpointBadge";
import { installFakeBridge, resetBridge } from "../api/bridge";
import { EndpointStore, toggleEndpoint, toggleMessage } from "./endpoint";

afterEach(() => {
  resetBridge();
  EndpointStore.set("https://quarn.app");
});

// A native side whose stored address follows quarn_set_base_url, unless the environment fixes it.
function companion(stored: string, envLock?: string) {
  const state = { stored };
  const fake = installFakeBridge({
    quarn_get_base_url: () => envLock ?? (state.stored ? state.stored.replace(/\/$/, "") : "https://quarn.app"),
    quarn_set_base_url: ({ url }) => {
      state.stored = url as string;
      return null;
    },
  });
  return { fake, state };
}

describe("endpoint toggle", () => {
  it.each([
    ["", "http://localhost:3000", "local", "Quarn API → http://localhost:3000"],
    ["http://127.0.0.1:3000/", "", "production", "Quarn API → https://quarn.app"],
    ["http://localhost:3000", "", "production", "Quarn API → https://quarn.app"],
    ["https://staging.example", "http://localhost:3000", "local", "Quarn API → http://localhost:3000"],
  ])("from %j sets %j", async (stored, sent, target, text) => {
    const { fake } = companion(stored);
    const o = (await toggleEndpoint())!;
    expect(fake.callsOf("quarn_set_base_url")).toStrictEqual([{ url: sent }]);
    expect(o.target).toBe(target);
    expect(o.locked).toBe(false);
    expect(toggleMessage(o)).toStrictEqual({ kind: "info", text });
  });

  it("reports the lock when the environment fixes the address", async () => {
    companion("", "https://fixed.example");
    const o = (await toggleEndpoint())!;
    expect(toggleMessage(o)).toStrictEqual({ kind: "warning", text: "API URL locked by QUARN_BASE_URL env var (https://fixed.example)" });
  });

  it("the badge shows a non-default address; the key does nothing inside a text field", async () => {
    const { fake } = companion("http://127.0.0.1:3000/");
    render(
      <>
        <input aria-label="field" />
        <ApiEndpointBadge />
      </>,
    );
    expect(await screen.findByText("API: http://127.0.0.1:3000")).toBeInTheDocument();
    const field = screen.getByLabelText("field");
    field.focus();
    fireEvent.keyDown(field, { key: "U", ctrlKey: true, shiftKey: true });
    expect(fake.callsOf("quarn_set_base_url")).toHaveLength(0);
    field.blur();
    await act(async () => {
      fireEvent.keyDown(window, { key: "u", metaKey: true, shiftKey: true });
    });
    await waitFor(() => expect(screen.queryByText(/^API:/)).toBeNull());
    expect(screen.getByRole("status")).toHaveTextContent("Quarn API → https://quarn.app");
  });
});
