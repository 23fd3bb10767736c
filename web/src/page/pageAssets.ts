// Rendered from the SVG source at three times its displayed size (6.5rem = 104 px), so that it
// stays sharp on high-density screens.
import logo from '../assets/logo.svg?png=312';

/** Addresses of the page's images, relative to this module once built. */
export const pageAssets = { logo } as const;
