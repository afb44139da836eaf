// The entries of the call's device selects. A device the browser names keeps its name; an
// unnamed one is counted ("Микрофон 1"), and a remembered device that went away stays listed
// and selected, so a choice is never switched silently to another device.

const UNNAMED = { audioinput: "Микрофон", videoinput: "Камера" };
export const SYSTEM_DEVICE = "Системное устройство";
export const DEVICE_GONE = "Выбранное устройство отключено";

// Each option: `value`, and either `key` (a catalog key, with `number` appended when given)
// or `label` (the device's own name, shown as it is).
export function deviceOptions(devices, kind, remembered = "") {
  const options = [{ value: "", key: SYSTEM_DEVICE }];
  let unnamed = 0;
  for (const device of devices ?? []) {
    if (device?.kind !== kind) continue;
    const value = String(device.deviceId ?? "");
    if (device.label) options.push({ value, label: String(device.label) });
    else options.push({ value, key: UNNAMED[kind] ?? "Микрофон", number: ++unnamed });
  }
  const wanted = String(remembered ?? "");
  if (!options.some((option) => option.value === wanted)) options.push({ value: wanted, key: DEVICE_GONE });
  return { options, selected: wanted };
}

export function optionText(option, tr) {
  if (option.label !== undefined) return option.label;
  return option.number ? `${tr(option.key)} ${option.number}` : tr(option.key);
}
