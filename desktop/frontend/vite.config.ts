/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The bundle is served from the root of an origin: by the desktop window's own scheme,
// by a static server next to the API, or by the dev server.
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    chunkSizeWarningLimit: 700,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/testes/preparo.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Screen tests are CPU-bound: beside the other suites, a worker per core stretches every test
    // towards its time limit; half as many keep each well inside it, for a somewhat longer run.
    maxWorkers: "50%",
    // a zone behind UTC, where reading a calendar date as UTC would show the day before
    env: { TZ: "America/Sao_Paulo" },
  },
});
