// Test set-up: DOM matchers and a clean DOM after each test.
import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// findBy and waitFor wait for a condition; a loaded machine may need more than the default second.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => cleanup());
