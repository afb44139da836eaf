// Start-up messages: a fixed text, plus a bare local command code in square brackets when the
// failure is one. Raw payloads never show, so no token or path slips onto the first screens.

const LOCAL_CODE = /^desktop_[a-z0-9_]{1,96}$/;
const AUTOSTART_CODE = /^desktop_autostart_[a-z0-9_]{1,96}$/;

export function onboardingErrorMessage(error, fallback) {
  const message = error !== undefined && error !== null ? error.message : undefined;
  const source = message !== undefined ? message : error;
  const raw = String(source === undefined || source === null ? "" : source)
    .trim()
    .replace(/^Error:\s*/, "");
  return LOCAL_CODE.test(raw) ? `${fallback} [${raw}]` : fallback;
}

export function onboardingAutostartWarning(code, localizedMessage) {
  if (code === undefined || code === null || code === false || code === "") return "";
  return typeof code === "string" && AUTOSTART_CODE.test(code)
    ? `${localizedMessage} [${code}]`
    : localizedMessage;
}
