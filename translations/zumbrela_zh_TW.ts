<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="zh_CN">
<context>
    <name>Accessibility</name>
    <message>
        <source>、</source>
        <translation>、</translation>
    </message>
    <message>
        <source>选择要压缩的图片（先选择图片类型）；它们替换列表中原有的图片</source>
        <translation>選擇要壓縮的圖片（先選擇圖片類型）；它們會取代清單中原有的圖片</translation>
    </message>
    <message>
        <source>要压缩的图片类型</source>
        <translation>要壓縮的圖片類型</translation>
    </message>
    <message>
        <source>压缩后的图片质量，从 10% 到 90%</source>
        <translation>壓縮後的圖片品質，從 10% 到 90%</translation>
    </message>
    <message>
        <source>按 Enter 或 F4 选择输出文件夹。注：如有同名文件将忽略保存</source>
        <translation>按 Enter 或 F4 選擇輸出資料夾。註：如有同名檔案將略過不儲存</translation>
    </message>
    <message>
        <source>选择输出文件夹</source>
        <translation>選擇輸出資料夾</translation>
    </message>
    <message>
        <source>键盘：在保存位置框中按 Enter 或 F4</source>
        <translation>鍵盤：在儲存位置方塊中按 Enter 或 F4</translation>
    </message>
    <message>
        <source>压缩列表中的全部图片；输出文件夹中已存在的同名文件会跳过</source>
        <translation>壓縮清單中的全部圖片；輸出資料夾中已存在的同名檔案會略過</translation>
    </message>
    <message>
        <source>图片列表</source>
        <translation>圖片清單</translation>
    </message>
    <message>
        <source>要压缩的图片，每行一张：%1</source>
        <translation>要壓縮的圖片，每列一張：%1</translation>
    </message>
    <message>
        <source>在网页浏览器中打开软件的主页</source>
        <translation>在網頁瀏覽器中開啟軟體的首頁</translation>
    </message>
    <message>
        <source>更新下载进度</source>
        <translation>更新下載進度</translation>
    </message>
    <message>
        <source>正在下载的新版本已下载的部分</source>
        <translation>新版本已下載的部分</translation>
    </message>
</context>
<context>
    <name>CommonUnit</name>
    <message>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>錯誤</translation>
    </message>
    <message>
        <source>提示</source>
        <comment>question</comment>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>Dialogs</name>
    <message>
        <source>桌面的文件对话框没有交回所选的文件，没有添加任何图片。</source>
        <translation>桌面的檔案對話方塊沒有交回所選的檔案，沒有新增任何圖片。</translation>
    </message>
    <message>
        <source>所选的 %1 不是本机上的文件，没有添加任何图片。</source>
        <translation>所選的 %1 不是本機上的檔案，沒有新增任何圖片。</translation>
    </message>
</context>
<context>
    <name>TApplication</name>
    <message>
        <source>应用程序已经运行。 </source>
        <translation>應用程式已經在執行。 </translation>
    </message>
</context>
<context>
    <name>TfrmMain</name>
    <message>
        <source>翠栎压图</source>
        <translation>翠櫟壓圖</translation>
    </message>
    <message>
        <source>添加图片</source>
        <translation>新增圖片</translation>
    </message>
    <message>
        <source>压缩 PNG 图片</source>
        <translation>壓縮 PNG 圖片</translation>
    </message>
    <message>
        <source>压缩 JPG/JPEG 图片</source>
        <translation>壓縮 JPG/JPEG 圖片</translation>
    </message>
    <message>
        <source>压缩 GIF 图片</source>
        <translation>壓縮 GIF 圖片</translation>
    </message>
    <message>
        <source>压缩 BMP 图片</source>
        <translation>壓縮 BMP 圖片</translation>
    </message>
    <message>
        <source>图片质量（60%）</source>
        <translation>圖片品質（60%）</translation>
    </message>
    <message>
        <source>注：如有同名文件将忽略保存</source>
        <translation>註：如有同名檔案將略過不儲存</translation>
    </message>
    <message>
        <source>压缩后的图片保存位置</source>
        <translation>壓縮後的圖片儲存位置</translation>
    </message>
    <message>
        <source>开始批量压缩</source>
        <translation>開始批次壓縮</translation>
    </message>
    <message>
        <source>所在位置</source>
        <translation>所在位置</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>類型</translation>
    </message>
    <message>
        <source>大小（KB）</source>
        <translation>大小（KB）</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>狀態</translation>
    </message>
    <message>
        <source>官网</source>
        <translation>官網</translation>
    </message>
    <message>
        <source>软件版本：V1</source>
        <translation>軟體版本：V1</translation>
    </message>
    <message>
        <source>正在下载更新...</source>
        <translation>正在下載更新...</translation>
    </message>
    <message>
        <source>软件版本：V%1</source>
        <translation>軟體版本：V%1</translation>
    </message>
    <message>
        <source>图片质量（%1 %）</source>
        <translation>圖片品質（%1 %）</translation>
    </message>
    <message>
        <source>未完成</source>
        <translation>未完成</translation>
    </message>
    <message>
        <source>已完成</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>请选择压缩的图片类型再点击添加图片按钮。</source>
        <translation>請選擇要壓縮的圖片類型，再點選新增圖片按鈕。</translation>
    </message>
    <message>
        <source>图片文件 (%1)</source>
        <translation>圖片檔案 (%1)</translation>
    </message>
    <message>
        <source>输出到</source>
        <translation>輸出到</translation>
    </message>
    <message>
        <source>请选择压缩后的图片保存位置</source>
        <translation>請選擇壓縮後的圖片儲存位置</translation>
    </message>
    <message>
        <source>请点击【添加图片】按钮添加需要的图片进来</source>
        <translation>請點選【新增圖片】按鈕加入需要的圖片</translation>
    </message>
    <message>
        <source>错误：%1</source>
        <translation>錯誤：%1</translation>
    </message>
    <message>
        <source>注意：已存在同名文件会跳过，忽略修压缩。</source>
        <translation>注意：已存在同名檔案會略過，不予壓縮。</translation>
    </message>
    <message>
        <source>发现新版本！是否现在更新至最新版本？
<byte value="xd"/>
<byte value="xd"/>点击【是】按钮开始更新
<byte value="xd"/>
<byte value="xd"/>点击【否】按钮下次提示</source>
        <translation>發現新版本！是否現在更新至最新版本？
<byte value="xd"/>
<byte value="xd"/>點選【是】按鈕開始更新
<byte value="xd"/>
<byte value="xd"/>點選【否】按鈕下次提示</translation>
    </message>
    <message>
        <source>发现新版本！点击【是】按钮开始更新。</source>
        <translation>發現新版本！點選【確定】按鈕開始更新。</translation>
    </message>
    <message>
        <source>下载更新文件错误,请稍后再试！</source>
        <translation>下載更新檔案時發生錯誤，請稍後再試！</translation>
    </message>
    <message numerus="yes">
        <source>已成功压缩 %n 张图片的容量大小</source>
        <translation>
            <numerusform>已成功壓縮 %n 張圖片的容量大小</numerusform>
        </translation>
    </message>
    <message>
        <source>压缩后的图片所在路径：%1</source>
        <translation>壓縮後的圖片所在路徑：%1</translation>
    </message>
    <message>
        <source>图片列表已没有第 %1 行（共 %2 行）</source>
        <translation>圖片清單已沒有第 %1 列（共 %2 列）</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>%1 不是 %2 图片：%3</source>
        <translation>%1 不是 %2 圖片：%3</translation>
    </message>
    <message>
        <source>无法压缩 %1：%2</source>
        <translation>無法壓縮 %1：%2</translation>
    </message>
    <message>
        <source>压缩前 %1 KB，压缩后 %2 KB，节省 %3%</source>
        <translation>壓縮前 %1 KB，壓縮後 %2 KB，節省 %3%</translation>
    </message>
</context>
</TS>
