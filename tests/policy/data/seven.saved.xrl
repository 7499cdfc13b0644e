{
    "blacklist": [
        {
            "description": "r0",
            "values": [
                "0",
                "",
                "",
                "",
                "",
                "",
                ""
            ]
        },
        {
            "description": "r1",
            "values": [
                "1",
                "",
                "",
                "",
                "",
                "",
                ""
            ]
        },
        {
            "description": "r2",
            "values": [
                "2",
                "",
                "",
                "",
                "",
                "",
                ""
            ]
        },
        {
            "description": "r3",
            "values": [
                "3",
                "",
                "",
                "",
                "",
                "",
                ""
            ]
        },
        {
            "description": "r4",
            "values": [
                "4",
                "",
                "",
                "",
                "",
                "",
                ""
            ]
        },
        {
            "description": "r5",
            "values": [
                "5",
                "",
                "",
                "",
                "",
                "",
                ""
            ]
        },
        {
            "description": "r6",
            "values": [
                "6",
                "",
                "",
                "",
                "",
                "",
                ""
            ]
        }
    ],
    "channelCount": 4,
    "whitelist": [
    ]
}
