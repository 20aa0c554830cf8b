/* A plug-in that opens a database while it initialises and writes to it. */
#include <string.h>

#include "corvane_plugin_host/abi/cv_plugin.h"

static int32_t open_status = -1, execute_status = -1, query_status = -1;

__attribute__((visibility("default"))) int32_t cv_test_db_open_status(void) { return open_status; }
__attribute__((visibility("default"))) int32_t cv_test_db_execute_status(void) { return execute_status; }
__attribute__((visibility("default"))) int32_t cv_test_db_query_status(void) { return query_status; }

static AbiStr str(const char* text) {
    AbiStr s = {(const uint8_t*)text, strlen(text)};
    return s;
}

__attribute__((visibility("default"))) uint32_t cv_plugin_init(const HostApi* host, Registrar* reg) {
    DbHandle* db = NULL;
    open_status = host->db_open(host, str("init_db"), &db);
    if (open_status == 0) {
        execute_status = host->db_execute(host, db, str("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (7)"), NULL);
        const QueryResult* result = (const QueryResult*)1;
        /* No call context here: a query has no arena to live in. */
        query_status = host->db_query(host, db, str("SELECT x FROM t"), &result, NULL);
        if (result != NULL) query_status = 99;
        host->db_close(host, db);
    }
    return CV_ABI_VERSION;
}
