import { createConnection } from "node:net";

// One request over the client's control socket, answered as yuvoctl would print it; unlike
// yuvoctl it can carry any field of a verb (a window's size and policy, say).
export function control(socket, request) {
  return new Promise((resolve, reject) => {
    const connection = createConnection(socket);
    let text = "";
    connection.setEncoding("utf8");
    connection.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end < 0) return;
      connection.end();
      const answer = JSON.parse(text.slice(0, end));
      if (answer.ok) resolve(answer.result);
      else reject(new Error(answer.error));
    });
    connection.on("error", reject);
    connection.write(JSON.stringify(request) + "\n");
  });
}
