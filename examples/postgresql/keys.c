/* A client that keeps the key out of the statement text: the key comes from
 * the environment and travels as a bind parameter ($1), so EXPLAIN, the
 * statement log and pg_stat_statements show "$1", never the key.
 * Build: cc keys.c $(pkg-config --cflags --libs libpq) */
#include <stdio.h>
#include <stdlib.h>

#include <libpq-fe.h>

static int run(PGconn* db, const char* sql, int n, const char* const* values) {
    PGresult* r = PQexecParams(db, sql, n, NULL, values, NULL, NULL, 0);
    int ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) {
        fprintf(stderr, "%s", PQerrorMessage(db));
    }
    for (int i = 0; ok && i < PQntuples(r); ++i) {
        printf("%s|%s\n", PQgetvalue(r, i, 0), PQgetvalue(r, i, 1));
    }
    PQclear(r);
    return ok;
}

int main(void) {
    const char* key = getenv("ZORVANE_KEY");
    if (key == NULL) {
        fprintf(stderr, "set ZORVANE_KEY\n");
        return 2;
    }
    PGconn* db = PQconnectdb("");  /* PGHOST, PGDATABASE, ... */
    if (PQstatus(db) != CONNECTION_OK) {
        fprintf(stderr, "%s", PQerrorMessage(db));
        PQfinish(db);
        return 1;
    }
    const char* const key_value[] = {key};
    int ok = run(db, "CREATE EXTENSION IF NOT EXISTS zorvane", 0, NULL) &&
             run(db, "CREATE TABLE accounts (id int PRIMARY KEY, note_hex text, note text)", 0, NULL) &&
             run(db, "INSERT INTO accounts (id, note_hex) VALUES (1, '69DF83D4B603224C879727B45A639F90')", 0, NULL) &&
             run(db, "UPDATE accounts SET note = try_decry_str_hex(note_hex, $1)", 1, key_value) &&
             run(db, "SELECT id, note FROM accounts ORDER BY id", 0, NULL);
    PQfinish(db);
    return ok ? 0 : 1;
}
