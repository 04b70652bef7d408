// The PostgreSQL client library, loaded when a command first reaches a server (base/on_demand.h):
// a run on MOK.DAT never loads it.
#include <libpq-fe.h>

#include "base/on_demand.h"

namespace {
constinit pm::base::OnDemandLibrary libpq{"libpq.so.5"};
}  // namespace

// clang-format off
PM_ON_DEMAND(libpq, int, PQbackendPID, (const PGconn * conn), (conn))
PM_ON_DEMAND(libpq, int, PQcancel, (PGcancel * cancel, char * errbuf, int errbufsize), (cancel, errbuf, errbufsize))
PM_ON_DEMAND(libpq, void, PQclear, (PGresult * res), (res))
PM_ON_DEMAND(libpq, char *, PQcmdTuples, (PGresult * res), (res))
PM_ON_DEMAND(libpq, PGconn *, PQconnectdb, (const char * conninfo), (conninfo))
PM_ON_DEMAND(libpq, PGconn *, PQconnectdbParams, (const char *const * keywords, const char *const * values, int expand_dbname), (keywords, values, expand_dbname))
PM_ON_DEMAND(libpq, int, PQconnectionNeedsPassword, (const PGconn * conn), (conn))
PM_ON_DEMAND(libpq, void, PQconninfoFree, (PQconninfoOption * connOptions), (connOptions))
PM_ON_DEMAND(libpq, PQconninfoOption *, PQconninfoParse, (const char * conninfo, char ** errmsg), (conninfo, errmsg))
PM_ON_DEMAND(libpq, int, PQconsumeInput, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, int, PQenterPipelineMode, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, char *, PQerrorMessage, (const PGconn * conn), (conn))
PM_ON_DEMAND(libpq, PGresult *, PQexec, (PGconn * conn, const char * query), (conn, query))
PM_ON_DEMAND(libpq, PGresult *, PQexecParams, (PGconn * conn, const char * command, int nParams, const Oid * paramTypes, const char *const * paramValues, const int * paramLengths, const int * paramFormats, int resultFormat), (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))
PM_ON_DEMAND(libpq, PGresult *, PQexecPrepared, (PGconn * conn, const char * stmtName, int nParams, const char *const * paramValues, const int * paramLengths, const int * paramFormats, int resultFormat), (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat))
PM_ON_DEMAND(libpq, int, PQexitPipelineMode, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, void, PQfinish, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, int, PQflush, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, void, PQfreeCancel, (PGcancel * cancel), (cancel))
PM_ON_DEMAND(libpq, void, PQfreemem, (void * ptr), (ptr))
PM_ON_DEMAND(libpq, PGcancel *, PQgetCancel, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, int, PQgetCopyData, (PGconn * conn, char ** buffer, int async), (conn, buffer, async))
PM_ON_DEMAND(libpq, PGresult *, PQgetResult, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, int, PQgetisnull, (const PGresult * res, int tup_num, int field_num), (res, tup_num, field_num))
PM_ON_DEMAND(libpq, int, PQgetlength, (const PGresult * res, int tup_num, int field_num), (res, tup_num, field_num))
PM_ON_DEMAND(libpq, char *, PQgetvalue, (const PGresult * res, int tup_num, int field_num), (res, tup_num, field_num))
PM_ON_DEMAND(libpq, char *, PQhost, (const PGconn * conn), (conn))
PM_ON_DEMAND(libpq, int, PQisBusy, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, int, PQnfields, (const PGresult * res), (res))
PM_ON_DEMAND(libpq, PGnotify *, PQnotifies, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, int, PQntuples, (const PGresult * res), (res))
PM_ON_DEMAND(libpq, int, PQpipelineSync, (PGconn * conn), (conn))
PM_ON_DEMAND(libpq, PGresult *, PQprepare, (PGconn * conn, const char * stmtName, const char * query, int nParams, const Oid * paramTypes), (conn, stmtName, query, nParams, paramTypes))
PM_ON_DEMAND(libpq, int, PQputCopyData, (PGconn * conn, const char * buffer, int nbytes), (conn, buffer, nbytes))
PM_ON_DEMAND(libpq, int, PQputCopyEnd, (PGconn * conn, const char * errormsg), (conn, errormsg))
PM_ON_DEMAND(libpq, char *, PQresultErrorField, (const PGresult * res, int fieldcode), (res, fieldcode))
PM_ON_DEMAND(libpq, char *, PQresultErrorMessage, (const PGresult * res), (res))
PM_ON_DEMAND(libpq, ExecStatusType, PQresultStatus, (const PGresult * res), (res))
PM_ON_DEMAND(libpq, int, PQsendPrepare, (PGconn * conn, const char * stmtName, const char * query, int nParams, const Oid * paramTypes), (conn, stmtName, query, nParams, paramTypes))
PM_ON_DEMAND(libpq, int, PQsendQuery, (PGconn * conn, const char * query), (conn, query))
PM_ON_DEMAND(libpq, int, PQsendQueryParams, (PGconn * conn, const char * command, int nParams, const Oid * paramTypes, const char *const * paramValues, const int * paramLengths, const int * paramFormats, int resultFormat), (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))
PM_ON_DEMAND(libpq, int, PQsendQueryPrepared, (PGconn * conn, const char * stmtName, int nParams, const char *const * paramValues, const int * paramLengths, const int * paramFormats, int resultFormat), (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat))
PM_ON_DEMAND(libpq, int, PQserverVersion, (const PGconn * conn), (conn))
PM_ON_DEMAND(libpq, PQnoticeReceiver, PQsetNoticeReceiver, (PGconn * conn, PQnoticeReceiver proc, void * arg), (conn, proc, arg))
PM_ON_DEMAND(libpq, int, PQsetnonblocking, (PGconn * conn, int arg), (conn, arg))
PM_ON_DEMAND(libpq, int, PQsocket, (const PGconn * conn), (conn))
PM_ON_DEMAND(libpq, ConnStatusType, PQstatus, (const PGconn * conn), (conn))
PM_ON_DEMAND(libpq, PGTransactionStatusType, PQtransactionStatus, (const PGconn * conn), (conn))
// clang-format on
