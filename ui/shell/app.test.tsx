import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { installFakeBridge, resetBridge } from "../api/bridge";
import { resetCloudSync } from "./cloud";

afterEach(() => {
  resetBridge();
  resetCloudSync();
  vi.useRealTimers();
});

it("Escape during the splash ends it at once and the page lands on /transcripts", async () => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  window.history.replaceState(null, "", "/");
  installFakeBridge({ take_pending_zel_open_paths: () => [], quarn_get_api_key: () => null, quarn_get_base_url: () => "https://quarn.app", get_setting: () => null });
  render(<App />);
  expect(screen.getByTestId("splash")).toHaveTextContent("ZEL-II");
  await act(async () => {
    vi.advanceTimersByTime(300);
  });
  expect(screen.getByTestId("splash")).toBeInTheDocument();
  await act(async () => {
    fireEvent.keyDown(window, { key: "Escape" });
  });
  expect(screen.queryByTestId("splash")).toBeNull();
  expect(window.location.pathname).toBe("/transcripts");
  expect(document.querySelector("[data-app-frame]")).not.toBeNull();
});

it("the splash finishes by itself after 1.2 s", async () => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  window.history.replaceState(null, "", "/");
  installFakeBridge({ take_pending_zel_open_paths: () => [] });
  render(<App />);
  await act(async () => {
    vi.advanceTimersByTime(1100);
  });
  expect(screen.getByTestId("splash")).toBeInTheDocument();
  await act(async () => {
    vi.advanceTimersByTime(200);
  });
  expect(screen.queryByTestId("splash")).toBeNull();
});
