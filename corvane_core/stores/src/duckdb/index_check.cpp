/*
 * Inside one transaction on the connection's client context, the code collects the storage of the
 * DuckDB tables in the default database, binds each table's indexes and has each bound index
 * verify itself. An exception from any of these steps ends the walk at once and comes back as the
 * error text, so success means that every step ran through.
 */
#include "index_check.hpp"

#include <functional>
#include <vector>

#include "client_context.hpp"
#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"
#include "duckdb/catalog/catalog_entry/table_catalog_entry.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/execution/index/bound_index.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/storage/data_table.hpp"
#include "duckdb/storage/table/data_table_info.hpp"

namespace corvane::duckdb::detail {

namespace dd = ::duckdb;

Result<void> read_indexes_whole(Connection& conn) {
    const ClientContextOf context(conn.raw());
    if (!context.get()) return Err{std::string("no client context for the connection")};
    auto& client = *context.get();
    try {
        client.RunFunctionInTransaction([&] {
            // Listed first: binding an index looks the catalog up, which a
            // scan of it holds locked.
            std::vector<std::reference_wrapper<dd::DataTable>> tables;
            auto& catalog = dd::Catalog::GetCatalog(client, dd::DatabaseManager::GetDefaultDatabase(client));
            catalog.ScanSchemas(client, [&](dd::SchemaCatalogEntry& schema) {
                schema.Scan(client, dd::CatalogType::TABLE_ENTRY, [&](dd::CatalogEntry& entry) {
                    auto& table = entry.Cast<dd::TableCatalogEntry>();
                    if (table.IsDuckTable()) tables.push_back(table.GetStorage());
                });
            });
            for (dd::DataTable& storage : tables) {
                // An index loaded from storage can still be unbound, and only a BoundIndex has the
                // verification called below.
                storage.BindIndexes(client);
                storage.GetDataTableInfo()->GetIndexes().Scan([](dd::Index& index) {
                    // The text is dropped: the call is made for the walk over the nodes that it
                    // takes.
                    if (index.IsBound()) (void)index.Cast<dd::BoundIndex>().VerifyAndToString(true);
                    return false;
                });
            }
        });
    } catch (const std::exception& e) {
        return Err{dd::ErrorData(e).Message()};
    }
    return {};
}

}  // namespace corvane::duckdb::detail
