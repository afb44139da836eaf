import { test } from "node:test";
import assert from "node:assert/strict";
import { accountDisplay } from "../../desktop-ui/account-display.js";

test("account display name, login line and initials", () => {
  const cases = [
    // user, fallback, expected
    [{ name: "Анна Мария Петрова", login: "anna" }, "Мой аккаунт", { name: "Анна Мария Петрова", login: "anna", initials: "АМ" }],
    [{ login: "dev" }, "Мой аккаунт", { name: "dev", login: "", initials: "D" }],
    [{ name: "", login: "dev" }, "Мой аккаунт", { name: "dev", login: "", initials: "D" }],
    [{}, "Мой аккаунт", { name: "Мой аккаунт", login: "", initials: "МА" }],
    [undefined, "My account", { name: "My account", login: "", initials: "MA" }],
    [null, "Мой аккаунт", { name: "Мой аккаунт", login: "", initials: "МА" }],
    [{ name: "  eve   smith  " }, "x", { name: "  eve   smith  ", login: "", initials: "ES" }],
    [{ name: "   " }, "x", { name: "   ", login: "", initials: "Y" }],
    [{ name: "😀 smile" }, "x", { name: "😀 smile", login: "", initials: "😀S" }],
    [{ name: 42, login: "bob" }, "x", { name: "bob", login: "", initials: "B" }],
  ];
  for (const [user, fallback, expected] of cases) {
    assert.deepEqual(accountDisplay(user, fallback), expected, JSON.stringify(user));
  }
});
