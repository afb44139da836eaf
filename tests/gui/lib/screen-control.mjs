// The main window's way into screen control, as a user takes it: the permission dialog for a
// request the stand-in was given, its allow button, then the first source of the chooser.
import { waitFor } from "./main-page.mjs";

// Answers what the dialog asked (its title and the model's reason) and the chooser's rows.
export async function approveFirstSource(client) {
  await waitFor(client, `document.querySelector("dialog.screen-permission")?.open === true`,
    { what: "the permission dialog" });
  const asked = await client.eval("main", `(() => {
    const d = document.querySelector("dialog.screen-permission");
    return { title: d.querySelector("h2").textContent, reason: d.querySelector("blockquote").textContent };
  })()`);
  await client.eval("main",
    `(document.querySelector("dialog.screen-permission .permission-actions button:not(.secondary)").click(), true)`);
  await waitFor(client, `document.querySelectorAll("dialog.screen-source-dialog .screen-source-item").length > 0`,
    { what: "the source chooser" });
  const rows = await client.eval("main",
    `[...document.querySelectorAll(".screen-source-item")].map((row) => row.textContent)`);
  await client.eval("main", `(() => {
    document.querySelector(".screen-source-item").click();
    document.querySelector(".screen-source-actions button:not(.secondary)").click();
    return true;
  })()`);
  return { asked, rows };
}
