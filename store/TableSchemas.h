// The tables of the five files, with the CREATE texts that existing installations hold in
// sqlite_master. The texts are the stored schema: other readers of the files compare them, so
// they stay exactly as they are, odd spacing included.
#ifndef VAULTRY_STORE_TABLESCHEMAS_H
#define VAULTRY_STORE_TABLESCHEMAS_H

namespace vaultry {

struct TableSchema {
    const char16_t* name;
    const char16_t* createSql;
};

// DefaultParamConfig.db's form: no blank before the comma after number(4).
inline constexpr TableSchema kDefaultConfigBlobTable{
    u"ParamConfigBlob",
    u"create table ParamConfigBlob (id number(4), configBlob blob,PRIMARY KEY(id));"};

// ParamConfig.db's form of the same table.
inline constexpr TableSchema kUserConfigBlobTable{
    u"ParamConfigBlob",
    u"create table ParamConfigBlob (id number(4) , configBlob blob,PRIMARY KEY(id));"};

inline constexpr TableSchema kLayoutBlobTable{
    u"LayoutConfigBlob",
    u"create table LayoutConfigBlob (id number(4) , name , nindex ,ndefault, configBlob "
    u"blob,PRIMARY KEY(id,name));"};

inline constexpr TableSchema kNewsTable{u"NewsTable",
                                        u"create table NewsTable (Id, Content, PRIMARY KEY(Id));"};

inline constexpr TableSchema kAccountTable{
    u"allaccount", u"create table allaccount (account unique,logintm,bcheck,handval);"};

inline constexpr TableSchema kDealTable{
    u"DealTable",
    u"create table DealTable (deal_id number(8) , order_id number(8) , relate number(8)  , "
    u"time number(8)  , symbol , type , entry, volume ,price ,commission, "
    u"swap,profit,uid,comment,ext , PRIMARY KEY(deal_id));"};

inline constexpr TableSchema kEmailTable{
    u"EmailTable",
    u"create table EmailTable (Id number(4), ETime number(8), ReadFlag int(4), DeleteFlag "
    u"int(4), Subject varchar(255), Sender varchar(255), Body blob, PRIMARY KEY(Id));"};

}  // namespace vaultry

#endif  // VAULTRY_STORE_TABLESCHEMAS_H
