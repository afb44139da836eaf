// Where the screen-stop bar lies over a page of the client. The native side places the bar at
// the top of the monitor, centred: as wide as the monitor less 32 pixels, kept between 280 and
// 580, 72 high, 16 below the top edge (logical pixels). A page reads its own place on the
// screen and keeps out from under the bar what the user needs.

const BAR_TOP = 16;
const BAR_HEIGHT = 72;
const BAR_MARGIN = 32;
const BAR_MIN = 280;
const BAR_MAX = 580;

export function stopBarRect(screenWidth) {
  const width = Math.floor(Math.min(BAR_MAX, Math.max(BAR_MIN, screenWidth - BAR_MARGIN)));
  return { left: Math.floor((screenWidth - width) / 2), top: BAR_TOP, width, height: BAR_HEIGHT };
}

// The height of the band along the top of the page that the bar covers: 0 when the bar lies
// beside or above the page, never more than the page. `view` holds the window's place and
// sizes as the page reads them (`screenX`, `screenY`, `outerWidth`, `outerHeight`,
// `innerWidth`, `innerHeight`) and the screen's width; a frame the window manager draws is
// taken to sit along the top, its sides split evenly.
export function stopBarInset(view) {
  const numbers = [view.screenX, view.screenY, view.outerWidth, view.outerHeight, view.innerWidth, view.innerHeight, view.screenWidth];
  if (!numbers.every(Number.isFinite) || view.innerWidth <= 0 || view.innerHeight <= 0) return 0;
  const bar = stopBarRect(view.screenWidth);
  const left = view.screenX + Math.max(0, (view.outerWidth - view.innerWidth) / 2);
  const top = view.screenY + Math.max(0, view.outerHeight - view.innerHeight);
  const apart = bar.left + bar.width <= left || left + view.innerWidth <= bar.left
    || bar.top + bar.height <= top || top + view.innerHeight <= bar.top;
  if (apart) return 0;
  return Math.min(view.innerHeight, Math.ceil(bar.top + bar.height - top));
}
