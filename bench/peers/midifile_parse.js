// Parses every file named on the command line with the midi-file package.
const fs = require('fs');
const { parseMidi } = require('midi-file');

let bad = 0;
for (const path of process.argv.slice(2)) {
  try {
    parseMidi(fs.readFileSync(path));
  } catch (e) {
    bad++;
  }
}
console.log(`${process.argv.length - 2 - bad} parsed, ${bad} failed`);
