# The fuzz targets: name, source and the library layers each links. Included by the clang
# build (fuzz/CMakeLists.txt), which makes libFuzzer programs of them, and by the normal
# build (tests/fuzz), which makes programs that replay the regression corpus
# fuzz/corpus/<name>/; each defines qv_fuzz_target(name source libraries...) first.
qv_fuzz_target(fuzz_mysqlnet MySqlNetFuzz.cpp mysql)
qv_fuzz_target(fuzz_resultset ResultSetFuzz.cpp mysql)
qv_fuzz_target(fuzz_rsakey RSAKeyFuzz.cpp net)
qv_fuzz_target(fuzz_parser ParserFuzz.cpp mysql)
qv_fuzz_target(fuzz_filter FilterFuzz.cpp foundation)
qv_fuzz_target(fuzz_compressedblob CompressedBlobFuzz.cpp foundation)
qv_fuzz_target(fuzz_session SessionFuzz.cpp mysql)
qv_fuzz_target(fuzz_sqlinfo SQLInfoFuzz.cpp mysql)
qv_fuzz_target(fuzz_paramscan ParamScanFuzz.cpp driver)
qv_fuzz_target(fuzz_stmt StmtFuzz.cpp mysql)
qv_fuzz_target(fuzz_routinedecl RoutineDeclFuzz.cpp mysql)
qv_fuzz_target(fuzz_rowvalue RowValueFuzz.cpp mysql)
qv_fuzz_target(fuzz_encryption EncryptionFuzz.cpp net)
qv_fuzz_target(fuzz_macros MacrosFuzz.cpp components)
qv_fuzz_target(fuzz_http HttpFuzz.cpp net)
qv_fuzz_target(fuzz_httptunnel HttpTunnelFuzz.cpp net)
qv_fuzz_target(fuzz_scriptsplit ScriptSplitFuzz.cpp components)
qv_fuzz_target(fuzz_connectionstring ConnectionStringFuzz.cpp components)
qv_fuzz_target(fuzz_maprules MapRulesFuzz.cpp components)
qv_fuzz_target(fuzz_monitorstream MonitorStreamFuzz.cpp components)
