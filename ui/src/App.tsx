// The interface's top: log capture, endpoint badge, splash, then the routes inside the page frame.
import { lazy, Suspense, useEffect, useState } from "react";
import { MotionConfig } from "motion/react";
import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { hostInfo, pageBase } from "../api/bridge";
import { warmUpMediaGraphs } from "../audio/mediaGraph";
import { ApiEndpointBadge } from "../shell/ApiEndpointBadge";
import { AppLayout } from "../shell/AppLayout";
import { LogProvider } from "../shell/logs";
import {
  AccountPage,
  AudioPlayerPage,
  DropZone,
  RecipesPage,
  TranscriptPage,
  TranscriptSettingsPage,
  TranscriptsList,
  UserSettingsPage,
} from "./pages";
import { PendingPackageOpener } from "../shell/PendingPackageOpener";
import { SplashScreen } from "../shell/SplashScreen";

// A screen for browser tests only: present when the interface is built with VITE_ZEL_TEST_HARNESS=1.
const AudioHarness =
  import.meta.env.VITE_ZEL_TEST_HARNESS === "1"
    ? lazy(() => import("../audio/AudioHarness").then((m) => ({ default: m.AudioHarness })))
    : null;
const PipelineHarness =
  import.meta.env.VITE_ZEL_TEST_HARNESS === "1"
    ? lazy(() => import("../pipeline/PipelineHarness").then((m) => ({ default: m.PipelineHarness })))
    : null;

export function AppRoutes() {
  return (
    <>
      <PendingPackageOpener />
      <DropZone>
        <Routes>
          <Route path="/" element={<Navigate to="/transcripts" replace />} />
          <Route path="/settings" element={<Navigate to="/settings/transcripts" replace />} />
          <Route element={<AppLayout />}>
            <Route path="/transcripts" element={<TranscriptsList />} />
            <Route path="/transcripts/:id" element={<TranscriptPage />} />
            <Route path="/audio-player/:id" element={<AudioPlayerPage />} />
            <Route path="/recipes" element={<RecipesPage />} />
            <Route path="/settings/transcripts" element={<TranscriptSettingsPage />} />
            <Route path="/settings/user" element={<UserSettingsPage />} />
            <Route path="/settings/account" element={<AccountPage />} />
            {AudioHarness ? (
              <Route
                path="/test-harness/audio/:id"
                element={
                  <Suspense fallback={null}>
                    <AudioHarness />
                  </Suspense>
                }
              />
            ) : null}
            {PipelineHarness ? (
              <Route
                path="/test-harness/pipeline"
                element={
                  <Suspense fallback={null}>
                    <PipelineHarness />
                  </Suspense>
                }
              />
            ) : null}
          </Route>
        </Routes>
      </DropZone>
    </>
  );
}

// After the first screen is up, the desktop window's audio output is set up while nothing else runs.
const WARM_UP_AFTER_MS = 1500;

function AppRoot() {
  const [splash, setSplash] = useState(true);
  useEffect(() => {
    if (splash || hostInfo().kind !== "desktop") return;
    const timer = window.setTimeout(warmUpMediaGraphs, WARM_UP_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, [splash]);
  return (
    <>
      <ApiEndpointBadge />
      {splash ? (
        <SplashScreen onFinish={() => setSplash(false)} />
      ) : (
        <BrowserRouter basename={pageBase() || undefined}>
          <AppRoutes />
        </BrowserRouter>
      )}
    </>
  );
}

export function App() {
  return (
    <LogProvider>
      {/* The bar's and labels' animations follow the system's reduced-motion setting. */}
      <MotionConfig reducedMotion="user">
        <AppRoot />
      </MotionConfig>
    </LogProvider>
  );
}
