// Builds the page once for the browser tests, unless KALMIRA_WEB_DIST names a page built already.
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';

const webDir = fileURLToPath(new URL('../..', import.meta.url));

declare module 'vitest' {
  export interface ProvidedContext {
    distDir: string;
    screenshotDir: string;
    docScreenshotDir: string;
  }
}

export default async function setup(project: TestProject): Promise<void> {
  let distDir = process.env.KALMIRA_WEB_DIST;
  if (distDir) {
    if (!existsSync(resolve(distDir, 'index.html'))) throw new Error(`${distDir} holds no built page`);
  } else {
    distDir = resolve(process.env.KALMIRA_PAGE_BUILD_DIR ?? resolve(webDir, 'test-results/dist'));
    await build({
      root: webDir,
      configFile: resolve(webDir, 'vite.config.ts'),
      logLevel: 'warn',
      build: { outDir: distDir, emptyOutDir: true },
    });
  }
  const screenshotDir = resolve(process.env.KALMIRA_SCREENSHOT_DIR ?? resolve(webDir, 'test-results/screenshots'));
  await mkdir(screenshotDir, { recursive: true });
  project.provide('distDir', distDir);
  project.provide('screenshotDir', screenshotDir);
  // Set to refresh the pictures that the README shows.
  project.provide('docScreenshotDir', process.env.KALMIRA_DOC_SCREENSHOTS ? resolve(webDir, '../docs/screenshots') : '');
}
