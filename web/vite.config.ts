import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

const src = fileURLToPath(new URL('./src', import.meta.url));

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: { alias: { '@': src } },
  // Pages are served from the embedded asset table at the origin's root.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Every asset is a file of the asset table; nothing is inlined as a data URL
    // so fonts and pictures stay cacheable and the CSP stays simple.
    assetsInlineLimit: 0,
  },
  test: {
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    environment: 'node',
    // A zone with daylight-saving changes, so calendar-day counting is tested across them.
    env: { TZ: 'Europe/Berlin' },
  },
});
