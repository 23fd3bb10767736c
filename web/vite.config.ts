import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';
import { svgToPng } from './build/svgToPng.ts';

export default defineConfig({
  // The page is served from the shell's own origin, and the files refer to each other relatively.
  base: './',
  plugins: [
    svelte(),
    svgToPng({
      favicon: fileURLToPath(new URL('./src/assets/favicon.svg', import.meta.url)),
      faviconSize: 256,
    }),
  ],
  build: {
    // Everything ships inside the executable; nothing is inlined as data addresses.
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
