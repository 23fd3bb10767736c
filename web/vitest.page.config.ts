import { defineConfig } from 'vitest/config';

// The built page in a real browser; separate from the unit tests because it needs a page build
// and Chromium.
export default defineConfig({
  test: {
    include: ['tests/page/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/page/buildPage.ts'],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
