{
    "blacklist": [
        {
            "description": "r0",
            "values": [
                "0",
                "0",
                "0",
                "0",
                "0",
                "0",
                ""
            ]
        },
        {
            "description": "r1",
            "values": [
                "1",
                "0",
                "0",
                "0",
                "0",
                "0",
                ""
            ]
        },
        {
            "description": "r2",
            "values": [
                "2",
                "0",
                "0",
                "0",
                "0",
                "0",
                ""
            ]
        },
        {
            "description": "r3",
            "values": [
                "3",
                "0",
                "0",
                "0",
                "0",
                "0",
                ""
            ]
        },
        {
            "description": "r4",
            "values": [
                "4",
                "0",
                "0",
                "0",
                "0",
                "0",
                ""
            ]
        },
        {
            "description": "r5",
            "values": [
                "5",
                "0",
                "0",
                "0",
                "0",
                "0",
                ""
            ]
        },
        {
            "description": "r6",
            "values": [
                "6",
                "0",
                "0",
                "0",
                "0",
                "0",
                ""
            ]
        }
    ],
    "channelCount": 4,
    "whitelist": [
    ]
}
