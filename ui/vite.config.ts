/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import preact from "@preact/preset-vite";

// Deployment settings, fixed when the interface is built. The native build passes the same
// values it compiles in (CMake cache variables of the same names); a plain `npm run build`
// uses the reserved example domain.
function setting(name: string, fallback: string): string {
  const value = process.env[name];
  return value !== undefined && value !== "" ? value : fallback;
}

export const buildSettings = {
  portalUrl: setting("MIROVANE_PORTAL_URL", "https://portal.mirovane.example"),
  teamAddress: setting("MIROVANE_TEAM_ADDRESS", "team@mirovane.example"),
  signinPlaceholder: setting("MIROVANE_SIGNIN_PLACEHOLDER", "you@mirovane.example"),
};

export default defineConfig({
  plugins: [preact({ prerender: { enabled: false }, devToolsEnabled: false, prefreshEnabled: false })],
  define: {
    __MIROVANE_PORTAL_URL__: JSON.stringify(buildSettings.portalUrl),
    __MIROVANE_TEAM_ADDRESS__: JSON.stringify(buildSettings.teamAddress),
    __MIROVANE_SIGNIN_PLACEHOLDER__: JSON.stringify(buildSettings.signinPlaceholder),
  },
  build: {
    target: "es2020",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    reportCompressedSize: false,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "happy-dom",
    env: { TZ: "Asia/Manila" },
  },
});
