import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The page-side bridge library alone, as one ES module named bridge.js, for pages other than the
// progress page: the shell's window tests drive the native side through it.
export default defineConfig({
  publicDir: false,
  build: {
    lib: {
      entry: fileURLToPath(new URL('./src/lib/bridge.ts', import.meta.url)),
      formats: ['es'],
      fileName: () => 'bridge.js',
    },
    // Kept readable: a failing window test's stack then points at lines one can read.
    minify: false,
    reportCompressedSize: false,
  },
});
