// The built page in headless Chromium at the window's size, driven through a fake native side:
// one screenshot per state, with the texts, classes and colours that make each state.
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { TransferRateMeter } from '../../src/page/TransferRateMeter';
import { nativeSideScript, type FakeNativeOptions } from './fakeNative';
import { serveDirectory, type StaticServer } from './staticServer';

const windowSize = { width: 512, height: 300 };
const packageSize = 117_540_219;

const red = 'rgb(248, 113, 113)';
const transparent = 'rgba(0, 0, 0, 0)';

let server: StaticServer;
let profile: string;
let browser: BrowserContext;
/** Each page starts a day after the one before on the browser's fake clock. */
let nextStart = Date.UTC(2025, 4, 12, 9, 30);

beforeAll(async () => {
  server = await serveDirectory(inject('distDir'));
  profile = await mkdtemp(join(tmpdir(), 'kalmira-page-'));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.KALMIRA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: windowSize,
    deviceScaleFactor: 1,
    colorScheme: 'dark',
  });
  // Time stands still unless a test moves it, so rates and delays come out the same each run.
  await browser.clock.install({ time: nextStart - 1000 });
});

afterAll(async () => {
  await browser?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
  await server?.close();
});

interface OpenPage {
  page: Page;
  /** The page's clock when it was loaded. */
  start: number;
  close(): Promise<void>;
}

/** The page as the window shows it, loaded on a paused clock, subscribed, fonts and logo ready. */
async function openPage(options: FakeNativeOptions = {}): Promise<OpenPage> {
  const start = nextStart;
  nextStart += 24 * 60 * 60 * 1000;
  await browser.clock.pauseAt(start);
  const page = await browser.newPage();
  try {
    await page.addInitScript({ content: await nativeSideScript(options) });
    await page.goto(`${server.origin}/index.html`);
    // Subscribing goes through the bridge only, so it completes without the clock moving.
    await expect.poll(() => page.evaluate(() => window.__fakeNative.subscriptions.length)).toBe(5);
    await page.evaluate(() => document.fonts.ready);
    await page.locator('.logo-container > img').evaluate((img: HTMLImageElement) => img.decode());
  } catch (error) {
    await page.close();
    throw error;
  }
  return { page, start, close: () => page.close() };
}

/** Waits until the bar's width animation has finished. */
async function settle(page: Page): Promise<void> {
  await expect
    .poll(() => page.evaluate(() => document.getAnimations().length), { timeout: 5000, interval: 50 })
    .toBe(0);
}

/** What the page shows once the bar has settled, read back from the rendered document. */
async function readView(page: Page) {
  await settle(page);
  return page.evaluate(() => {
    const classes = (element: Element) =>
      [...element.classList].filter((name) => !name.startsWith('svelte-')).join(' ');
    const style = (selector: string) => {
      const element = document.querySelector(selector);
      return element ? getComputedStyle(element) : undefined;
    };
    const bar = document.querySelector<HTMLElement>('.progress-bar')!;
    const fill = bar.firstElementChild as HTMLElement;
    const rate = document.querySelector('.speed-block > div')!;
    return {
      rate: [...rate.children].map((child) => ({
        tag: child.tagName.toLowerCase(),
        text: child.textContent,
        className: classes(child),
        color: getComputedStyle(child).color,
      })),
      size: document.querySelector('.speed-block > small')!.textContent,
      sizeColor: style('.speed-block > small')!.color,
      barClass: classes(bar),
      barBorder: style('.progress-bar')!.borderTopColor,
      barValue: bar.getAttribute('aria-valuenow'),
      fillStyle: fill.getAttribute('style'),
      fillShare: fill.getBoundingClientRect().width / bar.clientWidth,
      fillColor: getComputedStyle(fill).backgroundColor,
      fillImage: getComputedStyle(fill).backgroundImage,
      error: document.querySelector('.error-label')?.textContent ?? null,
      errorRole: document.querySelector('.error-label')?.getAttribute('role') ?? null,
      errorColor: style('.error-label')?.color ?? null,
      errorBottom: document.querySelector('.error-label')?.getBoundingClientRect().bottom ?? null,
    };
  });
}

/** Lets the bar's width animation finish, then keeps a picture of the window. */
async function screenshot(page: Page, name: string): Promise<void> {
  await settle(page);
  const path = join(inject('screenshotDir'), `${name}.png`);
  await page.screenshot({ path });
  const docs = inject('docScreenshotDir');
  if (docs && ['downloading', 'unpacking', 'failed'].includes(name)) {
    await copyFile(path, join(docs, `${name}.png`));
  }
}

async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([name, data]) => window.__fakeNative.emit(name, data), [event, payload] as const);
}

/**
 * Starts provisioning (the page's 100 ms timer) and sends download events every second at a steady
 * 5.6 MB/s until `until` bytes. Returns the rate text the page should show, worked out by a meter
 * fed the same times.
 */
async function download({ page, start }: OpenPage, until: number, total = packageSize): Promise<string> {
  await page.clock.runFor(100);
  let now = start + 100;
  const expected = new TransferRateMeter(() => now);
  let speed = '';
  for (let downloaded = 0; downloaded < until; ) {
    downloaded = Math.min(until, downloaded + 5_600_000);
    await page.clock.runFor(1000);
    now += 1000;
    speed = expected.update(downloaded, total).speed;
    await emit(page, 'download-progress', { downloaded, total });
  }
  return speed;
}

async function requests(page: Page) {
  return page.evaluate(() => window.__fakeNative.requests.map(({ id: _id, ...rest }) => rest));
}

describe('the progress page', () => {
  it('is the document the window expects', async () => {
    const opened = await openPage();
    const { page, close } = opened;
    try {
      const shown = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        title: document.title,
        viewports: [...document.querySelectorAll('meta[name=viewport]')].map((m) => m.getAttribute('content')),
        icon: document.querySelector('link[rel=icon]')?.getAttribute('href'),
        name: document.querySelector('.logo-container > p')?.textContent,
        nameColor: getComputedStyle(document.querySelector('.logo-container > p')!).color,
        nameFontLoaded: document.fonts.check('700 32px "Open Sans"', 'Калмира'),
        userSelect: getComputedStyle(document.body).userSelect,
        logo: (() => {
          const img = document.querySelector<HTMLImageElement>('.logo-container > img')!;
          return { alt: img.alt, naturalWidth: img.naturalWidth, width: img.getBoundingClientRect().width };
        })(),
        panel: getComputedStyle(document.querySelector('.app')!).backgroundImage.match(/gradient/g)?.length,
        buttons: [...document.querySelectorAll('.titlebar button')].map((b) => b.getAttribute('aria-label')),
        dragRegions: [...document.querySelectorAll('[data-kalmira-drag-region]')].map((e) =>
          [e.tagName.toLowerCase(), ...[...e.classList].filter((c) => !c.startsWith('svelte-'))].join('.'),
        ),
      }));
      expect(shown).toEqual({
        lang: 'en',
        title: 'Калмира',
        viewports: ['width=device-width, initial-scale=1', 'width=device-width, initial-scale=1.0'],
        icon: './favicon.png',
        name: 'Калмира',
        nameColor: 'rgb(255, 255, 255)',
        nameFontLoaded: true,
        userSelect: 'none',
        logo: { alt: 'logo', naturalWidth: 312, width: 104 },
        panel: 3,
        buttons: ['Minimize', 'Close'],
        dragRegions: ['div.app', 'div.logo-container', 'img', 'p', 'div.download-block'],
      });

      const icon = await page.request.get(`${server.origin}/favicon.png`);
      expect(icon.headers()['content-type']).toBe('image/png');
      const png = await icon.body();
      expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([256, 256]);
    } finally {
      await close();
    }
  });

  it('waits with "--" alone, an empty size and an empty bar', async () => {
    const opened = await openPage();
    const { page, close } = opened;
    try {
      expect(await requests(page)).not.toContainEqual(expect.objectContaining({ cmd: 'start_download' }));
      expect(await readView(page)).toMatchObject({
        rate: [{ tag: 'b', text: '--', className: '' }],
        size: '',
        barClass: 'progress-bar',
        barBorder: 'rgba(255, 255, 255, 0.12)',
        barValue: '0',
        fillShare: 0,
        error: null,
      });
      await screenshot(page, 'waiting');
    } finally {
      await close();
    }
  });

  it('shows the rate, the size and the share while downloading', async () => {
    const opened = await openPage();
    const { page, close } = opened;
    try {
      const downloaded = Math.round(packageSize * 0.62);
      const speed = await download(opened, downloaded);
      expect(speed).toMatch(/^4\d\.\d$/); // 5.6 MB/s is 42.7 Mbps once the smoothing has settled
      const view = await readView(page);
      expect(view).toMatchObject({
        rate: [
          { tag: 'b', text: speed, className: '', color: transparent },
          { tag: 'small', text: 'Mbps', color: 'rgb(113, 113, 122)' },
        ],
        size: '118 MB',
        sizeColor: 'rgb(161, 161, 170)',
        barClass: 'progress-bar',
        barValue: '62',
        fillImage: expect.stringContaining('linear-gradient'),
        error: null,
      });
      expect(view.fillShare).toBeCloseTo(0.62, 2);
      expect(await requests(page)).toContainEqual({ type: 'invoke', cmd: 'start_download', args: {} });
      await screenshot(page, 'downloading');
    } finally {
      await close();
    }
  });

  it('shows "--" with "Mbps" and the extraction share while unpacking', async () => {
    const opened = await openPage();
    const { page, close } = opened;
    try {
      await download(opened, packageSize);
      await emit(page, 'extract-progress', { processed: Math.round(packageSize * 0.41), total: packageSize });
      const view = await readView(page);
      expect(view).toMatchObject({
        rate: [
          { tag: 'b', text: '--', className: '' },
          { tag: 'small', text: 'Mbps' },
        ],
        size: '118 MB',
        barClass: 'progress-bar',
        barValue: '41',
        error: null,
      });
      expect(view.fillShare).toBeCloseTo(0.41, 2);
      await screenshot(page, 'unpacking');
    } finally {
      await close();
    }
  });

  it('turns red on an error, keeps the bar where it was and shows the message', async () => {
    const message = 'Failed to write JRE-25/lib/modules: No space left on device (os error 28)';
    const opened = await openPage();
    const { page, close } = opened;
    try {
      await download(opened, Math.round(packageSize * 0.37));
      await emit(page, 'error', message);
      const view = await readView(page);
      expect(view).toMatchObject({
        rate: [
          { tag: 'b', text: 'ERR', className: 'errored', color: red },
          { tag: 'small', text: 'Mbps' },
        ],
        size: '118 MB',
        barClass: 'progress-bar errored',
        barBorder: 'rgba(248, 113, 113, 0.45)',
        barValue: '37',
        fillColor: red,
        fillImage: 'none',
        error: message,
        errorRole: 'alert',
        errorColor: red,
      });
      expect(view.fillShare).toBeCloseTo(0.37, 2);
      // The column makes room for the line inside its bottom padding.
      expect(view.errorBottom).toBeLessThanOrEqual(windowSize.height - 10);
      await screenshot(page, 'failed');
    } finally {
      await close();
    }
  });

  describe('keeps any error text readable inside the window', () => {
    const store = '/home/marguerite-delacroix-fontaine/Library/Application Support/KalmiraStore';
    const messages: [string, string][] = [
      ['one line', 'Failed to download the runtime package: HTTP status 404'],
      [
        'four lines',
        `the downloaded package ${store}/bellsoft-jre25.0.1+9-linux-amd64-full.tar.gz does not match its published ` +
          'checksum: expected SHA-1 2fd4e1c67a2d28fced849ee1bb76e7391b93eb12, got de9f2c7fd25e1b3afad3e85a0bd17d9b100db4b3',
      ],
      [
        'seven lines',
        `Failed to unpack ${store}/bellsoft-jre25.0.1+9-linux-amd64-full.tar.gz into ${store}/JRE-25: cannot create ` +
          `${store}/JRE-25/jre-25.0.1-full/legal/java.desktop/colorimaging.md: No space left on device (os error 28); ` +
          'the runtime folder stays without its completion marker and the next start will unpack the package again',
      ],
      ['a 300-character word', 'W'.repeat(300)],
    ];

    it.each(messages)('%s', async (_name, message) => {
      const opened = await openPage();
      const { page, close } = opened;
      try {
        await download(opened, Math.round(packageSize * 0.6));
        await emit(page, 'error', message);
        await settle(page);
        const box = await page.evaluate(() => {
          const rect = (selector: string) => {
            const { top, bottom, left, right } = document.querySelector(selector)!.getBoundingClientRect();
            return { top, bottom, left, right };
          };
          const error = document.querySelector<HTMLElement>('.error-label')!;
          const range = document.createRange();
          range.selectNodeContents(error);
          const firstLine = range.getClientRects()[0];
          return {
            name: rect('.logo-container > p'),
            logo: rect('.logo-container > img'),
            buttons: rect('.titlebar'),
            bar: rect('.progress-bar'),
            error: rect('.error-label'),
            firstLine: { top: firstLine.top, bottom: firstLine.bottom },
            overflowsSideways: error.scrollWidth > error.clientWidth,
            clientHeight: error.clientHeight,
            lineHeight: parseFloat(getComputedStyle(error).lineHeight),
            scrollTop: error.scrollTop,
            documentScrolls: document.documentElement.scrollHeight > window.innerHeight,
          };
        });
        expect(box.name.bottom).toBeLessThanOrEqual(box.bar.top);
        expect(box.logo.top).toBeGreaterThanOrEqual(0);
        // The logo and the name stay clear of the title-bar buttons.
        expect(box.logo.right <= box.buttons.left || box.logo.top >= box.buttons.bottom).toBe(true);
        expect(box.name.right <= box.buttons.left || box.name.top >= box.buttons.bottom).toBe(true);
        expect(box.bar.bottom).toBeLessThanOrEqual(box.error.top);
        // The text's own area ends inside the panel; longer texts scroll within it.
        expect(box.error.bottom).toBeLessThanOrEqual(windowSize.height - 10);
        expect(box.error.left).toBeGreaterThanOrEqual(0);
        expect(box.error.right).toBeLessThanOrEqual(windowSize.width);
        expect(box.overflowsSideways).toBe(false);
        expect(box.documentScrolls).toBe(false);
        // The whole first line is in view: the area starts with it and holds at least that line
        // (the glyphs' box may reach a pixel past the line's own, which does not clip them).
        expect(box.scrollTop).toBe(0);
        expect(box.clientHeight).toBeGreaterThanOrEqual(box.lineHeight);
        expect(box.firstLine.top).toBeGreaterThanOrEqual(box.error.top - 2);
        expect(box.firstLine.bottom).toBeLessThanOrEqual(box.error.bottom + 2);
        await screenshot(page, `failed-${_name.replaceAll(' ', '-')}`);
      } finally {
        await close();
      }
    });
  });

  it('fills the bar to its inner edge at 100 %', async () => {
    const opened = await openPage();
    const { page, close } = opened;
    try {
      await download(opened, packageSize);
      await emit(page, 'download-progress', { downloaded: packageSize + 10, total: packageSize });
      const view = await readView(page);
      expect(view).toMatchObject({ barValue: '100', fillStyle: 'width: 100%; height: 100%;' });
      expect(view.fillShare).toBe(1);
      await screenshot(page, 'complete');
    } finally {
      await close();
    }
  });

  it('shows a refused start as an error', async () => {
    const opened = await openPage({ refuseStartDownload: 'unknown command start_download' });
    const { page, close } = opened;
    try {
      await page.clock.runFor(100);
      await expect.poll(async () => (await readView(page)).error).toBe('unknown command start_download');
      expect((await readView(page)).rate[0]).toMatchObject({ text: 'ERR', className: 'errored' });
    } finally {
      await close();
    }
  });

  it('moves the window from the logo block only', async () => {
    const { page, close } = await openPage();
    try {
      const box = async (selector: string) => (await page.locator(selector).first().boundingBox())!;
      const logoBlock = await box('.logo-container');
      const downloadBlock = await box('.download-block');
      const centre = async (selector: string) => {
        const b = await box(selector);
        return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
      };
      const places = {
        name: await centre('.logo-container > p'),
        logo: await centre('.logo-container > img'),
        'beside the logo': { x: logoBlock.x + 20, y: logoBlock.y + logoBlock.height / 2 },
        'column gap': { x: 256, y: (logoBlock.y + logoBlock.height + downloadBlock.y) / 2 },
        'rate card': await centre('.speed-block'),
        bar: { x: downloadBlock.x + downloadBlock.width * 0.7, y: downloadBlock.y + downloadBlock.height / 2 },
        'minimise button': await centre('.titlebar button'),
      };
      // Counts the presses that reach the page's own listeners, however early they listen.
      const pressesSeen = () => page.evaluate(() => Number(document.body.dataset.presses ?? 0));
      await page.evaluate(() => {
        const count = document.body.dataset;
        document.addEventListener('mousedown', () => (count.presses = String(Number(count.presses ?? 0) + 1)), true);
      });
      const moves: Record<string, boolean> = {};
      const reachesPage: Record<string, boolean> = {};
      for (const [place, { x, y }] of Object.entries(places)) {
        const before = (await requests(page)).length;
        const seenBefore = await pressesSeen();
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
        const sent = (await requests(page)).slice(before);
        moves[place] = sent.some((r) => r.op === 'start_dragging');
        reachesPage[place] = (await pressesSeen()) > seenBefore;
      }
      expect(moves).toEqual({
        name: true,
        logo: true,
        'beside the logo': true,
        'column gap': false,
        'rate card': false,
        bar: false,
        'minimise button': false,
      });
      // A press that moves the window goes no further into the page; every other press does.
      expect(reachesPage).toEqual(Object.fromEntries(Object.entries(moves).map(([place, moved]) => [place, !moved])));
    } finally {
      await close();
    }
  });

  it('minimises and closes from its buttons, and closes by itself when done', async () => {
    const opened = await openPage();
    const { page, close } = opened;
    try {
      const minimise = page.getByRole('button', { name: 'Minimize' });
      await minimise.hover();
      expect(
        await minimise.evaluate((b) => {
          const s = getComputedStyle(b);
          return [s.cursor, s.borderTopColor, s.backgroundColor];
        }),
      ).toEqual(['pointer', 'rgba(255, 255, 255, 0.2)', 'rgba(27, 29, 32, 0.9)']);
      await minimise.click();
      await page.getByRole('button', { name: 'Close' }).click();
      await page.clock.runFor(100);
      await emit(page, 'running', null);
      await emit(page, 'done', null);
      await expect
        .poll(() => requests(page))
        .toEqual([
          ...['download-progress', 'extract-progress', 'error', 'running', 'done'].map((event) => ({
            type: 'listen',
            event,
          })),
          { type: 'window', op: 'minimize' },
          { type: 'invoke', cmd: 'close_app', args: {} },
          { type: 'invoke', cmd: 'start_download', args: {} },
          { type: 'invoke', cmd: 'close_app', args: {} },
        ]);
    } finally {
      await close();
    }
  });
});
