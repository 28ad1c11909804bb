'use strict';
// Ages the console's sessions in a site's SQLite file, as time would: `created_ms` and
// `last_seen_ms` of every session of a publisher (milliseconds since the epoch, as the site writes
// them) set that many hours into the past. Python's sqlite3 does the writing; Node 20 has no SQLite.
const { execFileSync } = require('node:child_process');

const kAgeSessions = `
import sqlite3, sys, time
database, publisher, created_hours, seen_hours = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
def past(hours):
    return int(time.time() * 1000 - hours * 3600 * 1000)
with sqlite3.connect(database, timeout=10) as db:
    changed = db.execute("UPDATE console_sessions SET created_ms = ?, last_seen_ms = ? WHERE publisher = ?",
                         (past(created_hours), past(seen_hours), publisher)).rowcount
print(changed)
`;

// Returns how many sessions were aged.
function ageSessions(python, database, publisher, { createdHoursAgo, lastSeenHoursAgo }) {
  const out = execFileSync(python, ['-c', kAgeSessions, database, publisher, String(createdHoursAgo),
                                    String(lastSeenHoursAgo)], { encoding: 'utf8' });
  return Number(out.trim());
}

module.exports = { ageSessions };
