import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// The suites run beside the backend's; under that load a first render can take over a second.
configure({ asyncUtilTimeout: 5000 });

// A fresh document parses its built-in stylesheet and builds its selector engine on the first
// computed style, a one-off of a tenth of a second or more: done here, no test carries it.
getComputedStyle(document.body);

afterEach(() => {
  cleanup();
  localStorage.clear();
});
