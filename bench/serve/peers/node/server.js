// The Node.js peer: http + busboy, answering the fields and every file's size and SHA-256 as
// JSON; with SAVE_DIR set it also saves every file there. Prints "listening on PORT" once it
// listens on 127.0.0.1.
const http = require("http");
const crypto = require("crypto");
const fs = require("fs");
const path = require("path");
const busboy = require("busboy");

const saveDir = process.env.SAVE_DIR || "";
let saved = 0;

http
  .createServer((req, res) => {
    if (req.method !== "POST") {
      res.writeHead(404).end();
      return;
    }
    const fields = [];
    const files = [];
    const writes = [];
    const bb = busboy({ headers: req.headers });
    bb.on("field", (name, value) => fields.push({ name, value }));
    bb.on("file", (name, stream, info) => {
      const hash = crypto.createHash("sha256");
      let size = 0;
      if (saveDir) {
        const out = fs.createWriteStream(path.join(saveDir, `upload-${process.pid}-${saved++}`));
        writes.push(new Promise((done, fail) => out.on("finish", done).on("error", fail)));
        stream.pipe(out);
      }
      stream.on("data", (d) => {
        size += d.length;
        hash.update(d);
      });
      stream.on("end", () =>
        files.push({ name, filename: info.filename, size, sha256: hash.digest("hex") }));
    });
    bb.on("close", () => {
      Promise.all(writes).then(
        () => {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(JSON.stringify({ fields, files }));
        },
        (e) => res.writeHead(500).end(String(e)));
    });
    bb.on("error", (e) => {
      res.writeHead(400).end(String(e));
    });
    req.pipe(bb);
  })
  .listen(0, "127.0.0.1", function () {
    console.log("listening on " + this.address().port);
  });
